# SPDX-License-Identifier: MIT
# Fails unless LIBRARY defines in its dynamic symbol table exactly the names
# listed in EXPORTS, one a line.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(listing ${NM} -D --defined-only ${LIBRARY})

string(REPLACE "\n" ";" lines "${listing}")
set(defined "")
foreach(line IN LISTS lines)
  # "<value> <type> <name>"; version nodes appear as absolute symbols.
  if(line MATCHES "^[0-9a-fA-F]* ([A-Za-z]) ([^ ]+)$" AND NOT CMAKE_MATCH_1 STREQUAL "A")
    list(APPEND defined "${CMAKE_MATCH_2}")
  endif()
endforeach()

file(STRINGS ${EXPORTS} expected)
list(SORT defined)
list(SORT expected)
if(NOT defined STREQUAL expected)
  set(extra ${defined})
  list(REMOVE_ITEM extra ${expected})
  set(missing ${expected})
  list(REMOVE_ITEM missing ${defined})
  message(FATAL_ERROR "exports differ from the list\n  unexpected: ${extra}\n  missing: ${missing}")
endif()
list(LENGTH defined count)
message(STATUS "${count} exports, as listed")
