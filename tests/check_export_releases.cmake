# SPDX-License-Identifier: MIT
# Fails unless no export of the table EXPORTS came in a release newer than
# the project's VERSION (the Debian symbols file would promise it from a
# version no package has), and CHANGELOG's section for each release after
# the first (its heading "## MAJOR.MINOR.0") names each export that release
# brought, in backquotes.
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/export_table.cmake)
qorbasic_read_export_table(${EXPORTS})
if(NOT VERSION MATCHES "^([0-9]+\\.[0-9]+)\\.[0-9]+$")
  message(FATAL_ERROR "VERSION '${VERSION}' is not MAJOR.MINOR.PATCH")
endif()
set(project_release ${CMAKE_MATCH_1})
file(READ ${CHANGELOG} notes)
set(problems "")
list(GET QORBASIC_EXPORT_RELEASES 0 first_release)
foreach(name release IN ZIP_LISTS QORBASIC_EXPORT_NAMES QORBASIC_EXPORT_SINCE)
  if(release VERSION_GREATER project_release)
    list(APPEND problems "${name} comes in ${release}, after the project's version ${VERSION}: \
raise QORBASIC_VERSION_MINOR in include/qorbasic.h to the release that ships it")
  elseif(NOT release STREQUAL first_release)
    string(REPLACE "." "\\." heading "## ${release}.0")
    if(NOT notes MATCHES "(^|\n)${heading}[^\n]*\n(([^#][^\n]*)?\n|#[^#][^\n]*\n|###[^\n]*\n)*")
      list(APPEND problems "${name} comes in ${release}, and ${CHANGELOG} has no section \"## ${release}.0\"")
    elseif(NOT CMAKE_MATCH_0 MATCHES "`${name}`")
      list(APPEND problems "${name} comes in ${release}, and ${CHANGELOG}'s section for ${release}.0 does not name it (`${name}`)")
    endif()
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "the export table ${EXPORTS} and the project's releases disagree:\n  ${text}\n"
    "(CONTRIBUTING.md, \"Adding an export\")")
endif()
list(JOIN QORBASIC_EXPORT_RELEASES ", " releases)
message(STATUS "the exports' releases (${releases}) are no newer than ${VERSION}, and each later one's exports are in ${CHANGELOG}")
