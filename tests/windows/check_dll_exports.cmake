# SPDX-License-Identifier: MIT
# Fails unless the export table of the DLL LIBRARY, as OBJDUMP -p prints it,
# holds exactly the names listed in EXPORTS, the first at ordinal 1, the next
# at 2, and so on, and nothing else.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(dump ${OBJDUMP} -p ${LIBRARY})
if(NOT dump MATCHES "Ordinal Base ([0-9]+)")
  message(FATAL_ERROR "${LIBRARY} has no export table")
endif()
set(base ${CMAKE_MATCH_1})

# The name table's bracketed index is the ordinal minus the base; the
# address table counts every export, named or not.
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

file(STRINGS ${EXPORTS} names)
set(expected "")
set(ordinal 0)
foreach(name IN LISTS names)
  math(EXPR ordinal "${ordinal} + 1")
  list(APPEND expected "${ordinal} ${name}")
endforeach()

if(NOT found STREQUAL expected OR NOT address_count EQUAL ordinal)
  list(JOIN found "\n  " found_text)
  list(JOIN expected "\n  " expected_text)
  message(FATAL_ERROR "export table of ${LIBRARY} (${address_count} addresses):\n  ${found_text}\n"
    "expected:\n  ${expected_text}")
endif()
list(JOIN found ", " text)
message(STATUS "exports at their ordinals: ${text}")
