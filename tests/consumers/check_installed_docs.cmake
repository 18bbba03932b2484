# SPDX-License-Identifier: MIT
# Fails unless the plain installation in PREFIX holds, as its whole
# share/doc, the folder qorbasic with LICENSE, README.md and CHANGELOG.md:
# the Debian packages' own documentation folders are theirs alone.
file(GLOB_RECURSE docs RELATIVE ${PREFIX}/share/doc LIST_DIRECTORIES false ${PREFIX}/share/doc/*)
list(SORT docs)
set(expected qorbasic/CHANGELOG.md qorbasic/LICENSE qorbasic/README.md)
if(NOT docs STREQUAL expected)
  message(FATAL_ERROR "share/doc holds ${docs}; expected ${expected}")
endif()
