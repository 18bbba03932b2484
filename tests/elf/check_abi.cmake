# SPDX-License-Identifier: MIT
# Fails unless LIBRARY carries debug information and abidiff finds no change
# between it and the committed BASELINE. A library without debug information
# would compare as unchanged whatever happened to its types. With
# IGNORE_ARCHITECTURE set, a library built for another architecture than the
# baseline's compares on its types and symbols alone.
execute_process(COMMAND ${READELF} -S ${LIBRARY} OUTPUT_VARIABLE sections RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT sections MATCHES "\\.debug_info")
  message(FATAL_ERROR "${LIBRARY} has no debug information; the ABI check needs a -g build")
endif()
set(options "")
if(IGNORE_ARCHITECTURE)
  list(APPEND options --no-architecture)
endif()
execute_process(
  COMMAND ${ABIDIFF} ${options} ${BASELINE} ${LIBRARY}
  RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the ABI differs from the baseline (abidiff exit ${status}):\n${report}\n"
    "An intended change refreshes abi/libqorbasic.abi and bumps SOVERSION; see CONTRIBUTING.md.")
endif()
message(STATUS "ABI matches the baseline")
