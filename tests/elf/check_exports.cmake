# SPDX-License-Identifier: MIT
# Fails unless LIBRARY defines in its dynamic symbol table (as nm prints it,
# each name with its version) exactly the exports of the table EXPORTS, each
# at the version node of the release it came in, and a version node for
# each such release and nothing else.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/export_table.cmake)
read_output(listing ${NM} -D --defined-only ${LIBRARY})

string(REPLACE "\n" ";" lines "${listing}")
set(defined "")
set(nodes "")
foreach(line IN LISTS lines)
  # "<value> <type> <name>@@<node>"; the version nodes themselves appear as
  # absolute symbols, "<node>@@<node>" or plain "<node>".
  if(line MATCHES "^[0-9a-fA-F]* A ([^ @]+)")
    list(APPEND nodes "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[0-9a-fA-F]* [A-Za-z] ([^ ]+)$")
    list(APPEND defined "${CMAKE_MATCH_1}")
  endif()
endforeach()

qorbasic_read_export_table(${EXPORTS})
set(expected "")
foreach(name release IN ZIP_LISTS QORBASIC_EXPORT_NAMES QORBASIC_EXPORT_SINCE)
  qorbasic_symbol_version(node ${release})
  list(APPEND expected "${name}@@${node}")
endforeach()
set(expected_nodes "")
foreach(release IN LISTS QORBASIC_EXPORT_RELEASES)
  qorbasic_symbol_version(node ${release})
  list(APPEND expected_nodes ${node})
endforeach()
list(SORT defined)
list(SORT expected)
list(SORT nodes)
list(SORT expected_nodes)
if(NOT defined STREQUAL expected OR NOT nodes STREQUAL expected_nodes)
  set(extra ${defined} ${nodes})
  list(REMOVE_ITEM extra ${expected} ${expected_nodes})
  set(missing ${expected} ${expected_nodes})
  list(REMOVE_ITEM missing ${defined} ${nodes})
  message(FATAL_ERROR "exports differ from the table\n  unexpected: ${extra}\n  missing: ${missing}")
endif()
list(LENGTH defined count)
list(JOIN nodes ", " nodes)
message(STATUS "${count} exports, as the table lists them, in the version nodes ${nodes}")
