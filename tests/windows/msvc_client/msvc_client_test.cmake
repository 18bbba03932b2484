# SPDX-License-Identifier: MIT
# Builds the client SOURCE in WORK as MSVC users build one: CLANG compiles it
# for the MSVC target, freestanding (no Microsoft header, no C runtime), with
# WARNINGS as errors, and LLD_LINK links it as a DLL against the MSVC import
# library IMPORT_LIBRARY and nothing else. Fails unless the DLL imports from qorbasic.dll alone
# (read with OBJDUMP) and LOADER, run through EMULATOR, passes with it.
include(${CMAKE_CURRENT_LIST_DIR}/../../read_output.cmake)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
read_output(ignored ${CLANG} --target=x86_64-pc-windows-msvc -ffreestanding -O2
  ${WARNINGS} -Werror -I${INCLUDE_DIR} -c ${SOURCE} -o ${WORK}/msvc_client.obj)
read_output(ignored ${LLD_LINK} /nologo /dll /noentry /nodefaultlib
  /out:${WORK}/msvc_client.dll ${WORK}/msvc_client.obj ${IMPORT_LIBRARY})

read_output(dump ${OBJDUMP} -p ${WORK}/msvc_client.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports STREQUAL "DLL Name: qorbasic.dll")
  message(FATAL_ERROR "the client imports from ${imports}, expected qorbasic.dll alone")
endif()
string(REGEX MATCH "DLL Name: qorbasic.dll\n([^\n]+\n)+" table "${dump}")
message(STATUS "the client's imports:\n${table}")

read_output(printed ${EMULATOR} ${LOADER} ${WORK}/msvc_client.dll)
message(STATUS "${printed}")
