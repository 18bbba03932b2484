# SPDX-License-Identifier: MIT
# Fails unless the plain installation in PREFIX holds, as its whole
# share/doc, the folder qorbasic, with the licence, the README, the changelog
# and the guides: the Debian packages' own documentation folders are theirs
# alone.
cmake_minimum_required(VERSION 3.25)
file(GLOB_RECURSE docs RELATIVE ${PREFIX}/share/doc LIST_DIRECTORIES false ${PREFIX}/share/doc/*)
set(elsewhere ${docs})
list(FILTER elsewhere EXCLUDE REGEX "^qorbasic/")
if(elsewhere)
  message(FATAL_ERROR "share/doc holds files outside qorbasic: ${elsewhere}")
endif()
foreach(expected IN ITEMS LICENSE README.md CHANGELOG.md docs/host-guide.md docs/plugin-guide.md
    docs/testing-plugins.md)
  if(NOT qorbasic/${expected} IN_LIST docs)
    message(FATAL_ERROR "share/doc/qorbasic lacks ${expected}; it holds ${docs}")
  endif()
endforeach()
