# SPDX-License-Identifier: MIT
# Fails unless the export table EXPORTS keeps every export of the released
# table RELEASED (abi/released_exports) on its row: the same ordinal, name
# and release. Rows after the released ones are exports still to ship.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/export_table.cmake)
qorbasic_read_export_table(${BASELINE})
set(released "")
foreach(ordinal name release IN ZIP_LISTS
    QORBASIC_EXPORT_ORDINALS QORBASIC_EXPORT_NAMES QORBASIC_EXPORT_SINCE)
  list(APPEND released "${ordinal} ${name} ${release}")
endforeach()
qorbasic_read_export_table(${EXPORTS})
set(current "")
foreach(ordinal name release IN ZIP_LISTS
    QORBASIC_EXPORT_ORDINALS QORBASIC_EXPORT_NAMES QORBASIC_EXPORT_SINCE)
  list(APPEND current "${ordinal} ${name} ${release}")
endforeach()
set(problems "")
foreach(row IN LISTS released)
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
list(LENGTH released count_kept)
list(LENGTH current count)
math(EXPR appended "${count} - ${count_kept}")
message(STATUS "the baseline's ${count_kept} exports keep their rows; ${appended} appended since")
