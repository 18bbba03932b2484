# SPDX-License-Identifier: MIT
# Builds the parent project PARENT in WORK, taking QorBasic (SOURCE) in with
# add_subdirectory (with TOOLCHAIN_FILE, if given), and fails unless the
# parent, which has no GoogleTest, gets QorBasic's two targets and nothing
# else: only the parent's test in its CTest, only the parent's
# CPack package, and only the parent's files installed. Then turns
# QORBASIC_INSTALL on and checks that QorBasic's files install too.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
file(REMOVE_RECURSE ${WORK})

# Optimised, so that warnings which only the optimiser finds are seen too;
# cross-built with this tree's toolchain, whose emulator runs the parent's test.
set(toolchain "")
if(TOOLCHAIN_FILE)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN_FILE})
endif()
read_output(configured ${CMAKE_COMMAND} -S ${PARENT} -B ${WORK} -G ${GENERATOR} ${toolchain}
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DQORBASIC_SOURCE=${SOURCE})
string(REGEX MATCH "QorBasic's targets: [^\n]*" targets "${configured}")
message(STATUS "${targets}")
read_output(built ${CMAKE_COMMAND} --build ${WORK})

# The parent's CTest holds the parent's test alone, and it passes.
read_output(listed ${CMAKE_CTEST_COMMAND} --test-dir ${WORK} -N)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" tests "${listed}")
list(TRANSFORM tests REPLACE "Test +#[0-9]+: " "")
if(NOT tests STREQUAL "parent.app")
  message(FATAL_ERROR "the parent's CTest holds more than its own test: ${tests}")
endif()
read_output(ran ${CMAKE_CTEST_COMMAND} --test-dir ${WORK} --output-on-failure)

# CPack is the parent's.
file(READ ${WORK}/CPackConfig.cmake cpack)
if(NOT cpack MATCHES "set\\(CPACK_PACKAGE_NAME \"parent\"\\)" OR cpack MATCHES "libqorbasic|CPACK_DEBIAN_")
  message(FATAL_ERROR "the parent's CPack configuration carries QorBasic's settings")
endif()

# install_into(PREFIX OUT): installs the parent's build into PREFIX and lists
# what was installed, relative to PREFIX.
function(install_into prefix out)
  file(REMOVE_RECURSE ${prefix})
  read_output(installed ${CMAKE_COMMAND} --install ${WORK} --prefix ${prefix})
  file(GLOB_RECURSE files RELATIVE ${prefix} LIST_DIRECTORIES false ${prefix}/*)
  set(${out} ${files} PARENT_SCOPE)
endfunction()

install_into(${WORK}/prefix files)
if(NOT files STREQUAL "bin/parent_app")
  message(FATAL_ERROR "installing the parent installed more than its own program: ${files}")
endif()

read_output(reconfigured ${CMAKE_COMMAND} -DQORBASIC_INSTALL=ON ${WORK})
install_into(${WORK}/prefix-with-qorbasic files)
list(FILTER files INCLUDE REGEX "include/qorbasic\\.h$|libqorbasic\\.so|QorBasicConfig\\.cmake$")
list(LENGTH files count)
if(count LESS 3)
  message(FATAL_ERROR "with QORBASIC_INSTALL=ON, QorBasic's library, header and package did not install: ${files}")
endif()
message(STATUS "the parent got QorBasic::qorbasic and QorBasic::host and nothing else")
