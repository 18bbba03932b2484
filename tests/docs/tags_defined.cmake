# SPDX-License-Identifier: MIT
# Fails unless every tag that ends a contract comment in the public headers
# is defined on docs/reference/tags.md. A tag is the bracketed text that ends
# a comment line; of a tag with a qualifier after a semicolon, the part
# before it is what the page defines.
# cmake -DSOURCE=<the tree> -P tags_defined.cmake
file(GLOB headers ${SOURCE}/include/*.h ${SOURCE}/include/*.hpp)
file(READ ${SOURCE}/docs/reference/tags.md page)
set(tags "")
foreach(header IN LISTS headers)
  file(STRINGS ${header} lines REGEX "^[ \t]*(///|/\\*\\*|\\*).*\\[[a-z][^]]*\\][ \t]*(\\*/)?$")
  foreach(line IN LISTS lines)
    if(line MATCHES "\\[([a-z][^];]*)[^]]*\\][ \t]*(\\*/)?$")
      list(APPEND tags "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES tags)
if(NOT tags)
  message(FATAL_ERROR "no tag found in ${SOURCE}/include: this check no longer reads the headers")
endif()
set(undefined "")
foreach(tag IN LISTS tags)
  string(FIND "${page}" "`[${tag}]`" at)
  if(at EQUAL -1)
    list(APPEND undefined "[${tag}]")
  endif()
endforeach()
if(undefined)
  list(JOIN undefined ", " undefined)
  message(FATAL_ERROR "docs/reference/tags.md does not define these tags of the headers: ${undefined}")
endif()
list(JOIN tags ", " tags)
message(STATUS "docs/reference/tags.md defines every tag of the headers: ${tags}")
