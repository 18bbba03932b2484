# SPDX-License-Identifier: MIT
# Fails unless CLIENT, linked against a library whose exports carried no
# symbol version, refers to each export unversioned, and, run (under
# EMULATOR, if set) with LIBRARY, whose exports are versioned, in its place,
# loads with every reference bound at once, each to LIBRARY.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(references ${NM} -D --undefined-only ${CLIENT})
if(references MATCHES "(Qor|SetUp)[A-Za-z]+@[^\n]*")
  message(FATAL_ERROR "${CLIENT} refers to a versioned export (${CMAKE_MATCH_0}): "
    "it was not linked against the unversioned library")
endif()
read_output(definitions ${NM} -D --defined-only ${LIBRARY})
if(NOT definitions MATCHES "SetUpBasicFuncs@@QORBASIC_")
  message(FATAL_ERROR "${LIBRARY}'s exports carry no symbol version")
endif()
get_filename_component(directory ${LIBRARY} DIRECTORY)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${directory} LD_BIND_NOW=1
    ${EMULATOR} ${CLIENT} ${LIBRARY}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the unversioned client did not run against ${LIBRARY} "
    "(exit ${status}):\n${output}")
endif()
message(STATUS "every unversioned reference bound to the versioned library:\n${output}")
