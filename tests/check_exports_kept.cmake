# SPDX-License-Identifier: MIT
# Fails unless the export table EXPORTS keeps every row of the table BASELINE
# (abi/libqorbasic.exports, the table as the ABI baseline last recorded it):
# the same ordinal, name and release. Rows after those are exports appended
# since.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/export_table.cmake)
# table_rows(OUT FILE): the rows of the export table FILE, "ordinal name release".
function(table_rows out file)
  qorbasic_read_export_table(${file})
  set(rows "")
  foreach(ordinal name release IN ZIP_LISTS
      QORBASIC_EXPORT_ORDINALS QORBASIC_EXPORT_NAMES QORBASIC_EXPORT_SINCE)
    list(APPEND rows "${ordinal} ${name} ${release}")
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()
table_rows(recorded ${BASELINE})
table_rows(current ${EXPORTS})
set(problems "")
foreach(row IN LISTS recorded)
  list(FIND current "${row}" position)
  if(position EQUAL -1)
    list(APPEND problems "${row}")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "${EXPORTS} no longer holds these rows of the baseline ${BASELINE} "
    "(ordinal, name, release):\n  ${text}\nAn export keeps its ordinal for good: "
    "Windows clients may link it by that number. Put the table back as it was, and append "
    "what is new (CONTRIBUTING.md, \"Adding an export\").")
endif()
list(LENGTH recorded count_kept)
list(LENGTH current count)
math(EXPR appended "${count} - ${count_kept}")
message(STATUS "the baseline's ${count_kept} exports keep their rows; ${appended} appended since")
