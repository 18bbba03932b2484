# SPDX-License-Identifier: MIT
# Builds the single-file client SOURCE with COMPILER as the README says
# for a QorBasic installed in PREFIX: the flags of `pkg-config --cflags
# --libs MODULE`, and an rpath to the library folder that
# `pkg-config --variable=libdir qorbasic` names. Then runs it (through
# EMULATOR, if one is given), which finds libqorbasic.so.1 by that rpath.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
file(GLOB_RECURSE pc_files ${PREFIX}/*/qorbasic.pc)
list(LENGTH pc_files count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one qorbasic.pc under ${PREFIX}, found: ${pc_files}")
endif()
get_filename_component(pc_dir ${pc_files} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})

read_output(flags ${PKG_CONFIG} --cflags --libs ${MODULE})
read_output(libdir ${PKG_CONFIG} --variable=libdir qorbasic)
string(STRIP "${flags}" flags)
string(STRIP "${libdir}" libdir)
separate_arguments(flags UNIX_COMMAND "${flags}")
file(MAKE_DIRECTORY ${WORK})
read_output(ignored ${COMPILER} ${SOURCE} ${flags} -Wl,-rpath,${libdir} -o ${WORK}/client)
read_output(printed ${EMULATOR} ${WORK}/client)
message(STATUS "${printed}")
