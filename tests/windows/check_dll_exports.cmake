# SPDX-License-Identifier: MIT
# Fails unless the export table of the DLL LIBRARY, as OBJDUMP -p prints it,
# holds exactly the exports of the table EXPORTS, each at its ordinal there,
# and nothing else.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/export_table.cmake)
read_output(dump ${OBJDUMP} -p ${LIBRARY})
if(NOT dump MATCHES "Ordinal Base ([0-9]+)")
  message(FATAL_ERROR "${LIBRARY} has no export table")
endif()
set(base ${CMAKE_MATCH_1})

# The name table, sorted by name, gives each name's ordinal minus the base
# in brackets; the address table counts every export, named or not.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table[^\n]*\n([^\n]+\n)+" names "${dump}")
string(REGEX MATCHALL "\\[ *[0-9]+\\] [A-Za-z_][A-Za-z0-9_]*" entries "${names}")
set(found "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "\\[ *([0-9]+)\\] (.*)" "\\1;\\2" parts "${entry}")
  list(GET parts 0 index)
  list(GET parts 1 name)
  math(EXPR ordinal "${index} + ${base}")
  list(APPEND found "${ordinal} ${name}")
endforeach()
string(REGEX MATCHALL "\\+base\\[ *[0-9]+\\]" addresses "${dump}")
list(LENGTH addresses address_count)

qorbasic_read_export_table(${EXPORTS})
set(expected "")
foreach(ordinal name IN ZIP_LISTS QORBASIC_EXPORT_ORDINALS QORBASIC_EXPORT_NAMES)
  list(APPEND expected "${ordinal} ${name}")
endforeach()
list(LENGTH expected count)
# Compared as (ordinal, name) pairs in ordinal order.
list(SORT found COMPARE NATURAL)

if(NOT found STREQUAL expected OR NOT address_count EQUAL count)
  list(JOIN found "\n  " found_text)
  list(JOIN expected "\n  " expected_text)
  message(FATAL_ERROR "export table of ${LIBRARY} (${address_count} addresses):\n  ${found_text}\n"
    "expected:\n  ${expected_text}")
endif()
list(JOIN found ", " text)
message(STATUS "exports at their ordinals: ${text}")
