# SPDX-License-Identifier: MIT
# Fails unless the ceilings table CEILINGS_FILE has a row for each export of
# the export table EXPORTS and for nothing else, each with a ceiling for
# every column; a "-" says why the export is not counted, and no forwarding
# export has one (its forwarding path is the hot path the ceilings keep);
# and the counting program's source DRIVER_SOURCE calls each counted export,
# without which its count is missing wherever the ceilings are counted.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/ceilings.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/export_table.cmake)
qorbasic_read_ceilings(${CEILINGS_FILE})
qorbasic_read_export_table(${EXPORTS})
file(READ ${DRIVER_SOURCE} driver)
set(problems ${QORBASIC_CEILING_PROBLEMS})
foreach(name forwards IN ZIP_LISTS QORBASIC_EXPORT_NAMES QORBASIC_EXPORT_FORWARDS)
  if(NOT name IN_LIST QORBASIC_CEILING_NAMES)
    list(APPEND problems "${name} has no row")
  elseif(QORBASIC_CEILING_${name} MATCHES "-")
    if(forwards STREQUAL "yes")
      list(APPEND problems "${name} forwards to a host operation, so it is counted: it may not have a \"-\"")
    endif()
  elseif(NOT driver MATCHES "[^A-Za-z0-9_]${name} *\\(")
    list(APPEND problems "${name} has a ceiling, but ${DRIVER_SOURCE} never calls it")
  endif()
endforeach()
foreach(name IN LISTS QORBASIC_CEILING_NAMES)
  if(NOT name IN_LIST QORBASIC_EXPORT_NAMES)
    list(APPEND problems "${name} has a row but is no export of ${EXPORTS}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${CEILINGS_FILE}:\n  ${text}\n(CONTRIBUTING.md, \"Adding an export\")")
endif()
list(LENGTH QORBASIC_CEILING_NAMES count)
message(STATUS "${count} exports, each with its ceilings or the reason it has none")
