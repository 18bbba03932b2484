# SPDX-License-Identifier: MIT
# Installs the build tree BUILD into a prefix in WORK, then configures and
# builds the client project SOURCE against it with the MSVC-mode TOOLCHAIN.
# Fails unless the package handed the linker qorbasic.lib and the client
# DLL imports from qorbasic.dll alone (read with OBJDUMP).
include(${CMAKE_CURRENT_LIST_DIR}/../../read_output.cmake)
file(REMOVE_RECURSE ${WORK})
read_output(ignored ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}/prefix)
read_output(ignored ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -G Ninja
  -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_PREFIX_PATH=${WORK}/prefix
  -DCMAKE_BUILD_TYPE=RelWithDebInfo)
read_output(log ${CMAKE_COMMAND} --build ${WORK}/build --verbose)
if(NOT log MATCHES "[ \"]([^ \"]*/lib/qorbasic\\.lib)[ \"]")
  message(FATAL_ERROR "the client was not linked against qorbasic.lib:\n${log}")
endif()
message(STATUS "linked against ${CMAKE_MATCH_1}")
read_output(dump ${OBJDUMP} -p ${WORK}/build/msvc_client.dll)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
if(NOT imports STREQUAL "DLL Name: qorbasic.dll")
  message(FATAL_ERROR "the client imports from ${imports}, expected qorbasic.dll alone")
endif()
message(STATUS "the client imports from qorbasic.dll alone")
