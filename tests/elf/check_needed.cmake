# SPDX-License-Identifier: MIT
# Fails unless the only shared library LIBRARY needs is the C library.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(dynamic ${READELF} -d ${LIBRARY})
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]]+\\]" entries "${dynamic}")
set(needed "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE ".*\\[([^]]+)\\]" "\\1" name "${entry}")
  list(APPEND needed "${name}")
endforeach()
if(NOT needed STREQUAL "libc.so.6")
  message(FATAL_ERROR "NEEDED is '${needed}', expected only libc.so.6")
endif()
message(STATUS "NEEDED: ${needed}")
