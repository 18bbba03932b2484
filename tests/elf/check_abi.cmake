# SPDX-License-Identifier: MIT
# Fails unless LIBRARY carries debug information and its ABI is compatible
# with the committed BASELINE: the same, or the same with exports added.
# A removed export, or a changed signature or type layout, fails, and the
# message says which. A library without debug information would compare as
# unchanged whatever happened to its types. With IGNORE_ARCHITECTURE set, a
# library built for another architecture than the baseline's compares on its
# types and symbols alone.
execute_process(COMMAND ${READELF} -S ${LIBRARY} OUTPUT_VARIABLE sections RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT sections MATCHES "\\.debug_info")
  message(FATAL_ERROR "${LIBRARY} has no debug information; the ABI check needs a -g build")
endif()
set(options "")
if(IGNORE_ARCHITECTURE)
  list(APPEND options --no-architecture)
endif()

# abidiff's exit status is a set of bits: 1 an error, 2 a usage error,
# 4 an ABI change, 8 an incompatible one.
function(compare output status_output)
  execute_process(COMMAND ${ABIDIFF} ${options} ${ARGN} ${BASELINE} ${LIBRARY}
    RESULT_VARIABLE status OUTPUT_VARIABLE report ERROR_VARIABLE report)
  if(NOT status MATCHES "^[0-9]+$" OR status EQUAL 1 OR status EQUAL 2 OR status EQUAL 3)
    message(FATAL_ERROR "abidiff could not compare ${LIBRARY} with ${BASELINE} "
      "(exit ${status}):\n${report}")
  endif()
  set(${output} "${report}" PARENT_SCOPE)
  set(${status_output} ${status} PARENT_SCOPE)
endfunction()

compare(report status)
if(status EQUAL 0)
  message(STATUS "ABI matches the baseline")
  return()
endif()
# The same comparison blind to what was added: nothing left is a pure addition.
compare(changes changes_status --no-added-syms)
if(changes_status EQUAL 0)
  message(STATUS "ABI is the baseline's with exports added, which existing clients do not "
    "see:\n${report}\nabi/update-baseline records them in the baseline (CONTRIBUTING.md, \"Adding an export\").")
  return()
endif()
set(kinds "")
foreach(entity IN ITEMS Functions Variables)
  if(changes MATCHES "${entity} changes summary: ([0-9]+) Removed[^,]*, ([0-9]+) Changed")
    string(TOLOWER ${entity} lower)
    if(CMAKE_MATCH_1 GREATER 0)
      list(APPEND kinds "${CMAKE_MATCH_1} ${lower} removed")
    endif()
    if(CMAKE_MATCH_2 GREATER 0)
      list(APPEND kinds "${CMAKE_MATCH_2} ${lower} changed (a signature, or the layout of a type they use)")
    endif()
  endif()
endforeach()
if(changes MATCHES "symbols changes summary: ([0-9]+) Removed" AND CMAKE_MATCH_1 GREATER 0)
  list(APPEND kinds "${CMAKE_MATCH_1} symbols removed")
endif()
if(NOT kinds)
  set(kinds "a change abidiff reports below")
endif()
list(JOIN kinds "; " kinds)
message(FATAL_ERROR "the ABI is not the baseline's, nor the baseline's with exports added: "
  "${kinds} (abidiff exit ${changes_status}).\n${changes}\n"
  "Clients built against the baseline break on this. Add a new export instead of changing "
  "one; a change that must break clients bumps the major version and refreshes the "
  "baseline with abi/update-baseline (CONTRIBUTING.md).")
