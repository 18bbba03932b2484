# SPDX-License-Identifier: MIT
# Reads the ceilings table (ceilings.txt): a heading row "export COLUMN...",
# then a row for each export, its name and a ceiling for each column. A "-"
# for a ceiling is an export that is not counted there, and the row ends
# with the reason, after the ceilings.
#
# qorbasic_read_ceilings(FILE): sets, in the caller's scope,
#   QORBASIC_CEILING_COLUMNS  the columns (CMAKE_SYSTEM_PROCESSOR-CMAKE_CXX_COMPILER_ID)
#   QORBASIC_CEILING_NAMES    each row's export
#   QORBASIC_CEILING_<name>   that export's ceilings, one for each column
#   QORBASIC_CEILING_WHY_<name>  why it is not counted, where it has a "-"
#   QORBASIC_CEILING_PROBLEMS the rows that break these rules
function(qorbasic_read_ceilings file)
  file(STRINGS ${file} rows REGEX "^[A-Za-z]")
  list(POP_FRONT rows heading)
  string(REGEX REPLACE " +" ";" columns "${heading}")
  list(POP_FRONT columns first)
  list(LENGTH columns column_count)
  set(names "")
  set(problems "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" name "${row}")
    string(REGEX REPLACE "^[A-Za-z_][A-Za-z0-9_]*" "" rest "${row}")
    set(ceilings "")
    foreach(index RANGE 1 ${column_count})
      if(NOT rest MATCHES "^ +([0-9]+|-)(.*)$")
        break()
      endif()
      list(APPEND ceilings ${CMAKE_MATCH_1})
      set(rest "${CMAKE_MATCH_2}")
    endforeach()
    list(LENGTH ceilings found)
    string(STRIP "${rest}" why)
    if(NOT found EQUAL column_count)
      list(APPEND problems "${name}'s row has ${found} ceilings, not one for each of the ${column_count} columns")
      continue()
    endif()
    if(ceilings MATCHES "-" AND why STREQUAL "")
      list(APPEND problems "${name} is not counted (-) and its row does not say why")
    elseif(NOT ceilings MATCHES "-" AND NOT why STREQUAL "")
      list(APPEND problems "${name}'s row has more than its ceilings: '${why}'")
    endif()
    list(APPEND names ${name})
    set(QORBASIC_CEILING_${name} ${ceilings} PARENT_SCOPE)
    set(QORBASIC_CEILING_WHY_${name} "${why}" PARENT_SCOPE)
  endforeach()
  set(QORBASIC_CEILING_COLUMNS ${columns} PARENT_SCOPE)
  set(QORBASIC_CEILING_NAMES ${names} PARENT_SCOPE)
  set(QORBASIC_CEILING_PROBLEMS ${problems} PARENT_SCOPE)
endfunction()
