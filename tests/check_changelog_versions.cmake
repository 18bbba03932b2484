# SPDX-License-Identifier: MIT
# The latest entry of the Debian changelog DEBIAN_CHANGELOG and the latest
# release of the release notes CHANGELOG (past any unreleased section) are
# for VERSION, the project's version.
cmake_minimum_required(VERSION 3.25)
file(STRINGS ${DEBIAN_CHANGELOG} debian REGEX "^[a-z0-9.+-]+ \\(" LIMIT_COUNT 1)
if(NOT debian MATCHES "^[a-z0-9.+-]+ \\(([0-9.]+)(-[^)]*)?\\)")
  message(FATAL_ERROR "${DEBIAN_CHANGELOG}: no entry found")
endif()
set(debian_version ${CMAKE_MATCH_1})
file(STRINGS ${CHANGELOG} notes REGEX "^## \\[?[0-9]" LIMIT_COUNT 1)
if(NOT notes MATCHES "^## \\[?([0-9]+\\.[0-9]+\\.[0-9]+)")
  message(FATAL_ERROR "${CHANGELOG}: no release heading found")
endif()
set(notes_version ${CMAKE_MATCH_1})
set(missing "")
foreach(file IN ITEMS DEBIAN_CHANGELOG CHANGELOG)
  set(found ${debian_version})
  if(file STREQUAL "CHANGELOG")
    set(found ${notes_version})
  endif()
  if(VERSION VERSION_GREATER found)
    list(APPEND missing "${${file}} (its latest is ${found})")
  endif()
endforeach()
if(missing)
  list(JOIN missing " nor " missing)
  message(FATAL_ERROR "the project's version rose to ${VERSION} without a section for it in "
    "${missing}: a release is written up as its version is raised")
endif()
if(NOT debian_version STREQUAL VERSION OR NOT notes_version STREQUAL VERSION)
  message(FATAL_ERROR "the project's version is ${VERSION}, but the latest entry of "
    "${DEBIAN_CHANGELOG} is ${debian_version} and of ${CHANGELOG} ${notes_version}")
endif()
