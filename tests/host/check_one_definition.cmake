# SPDX-License-Identifier: MIT
# Fails if two objects of the host library ARCHIVE each define a function or
# a variable of the same name in namespace qorbasic: a name that two source
# files define, even where each keeps its own out of the other's sight.
# Definitions the objects share (inline functions, templates) are weak and
# not counted; nor are constants, which each object that reads a header's
# keeps a copy of; nor the local clones an optimiser makes of an inline
# function for one object ("[clone .isra.0]"), which are that object's own.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(listing ${NM} -C ${ARCHIVE})
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(object "")
set(names "")
foreach(line IN LISTS lines)
  if(line MATCHES "^(.+\\.o(bj)?):$")
    set(object "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^[0-9a-fA-F]+ t qorbasic::.* \\[clone [^]]*\\]$")
    # A local clone: the object's own copy of an inline function.
  elseif(line MATCHES "^[0-9a-fA-F]+ [TtDdBb] (qorbasic::.*)$")
    string(REGEX REPLACE " \\[clone [^]]*\\]$" "" name "${CMAKE_MATCH_1}")
    string(MD5 key "${name}")
    if(DEFINED seen_${key} AND NOT seen_${key} STREQUAL object)
      list(APPEND names "${name} (${seen_${key}} and ${object})")
    endif()
    set(seen_${key} "${object}")
  endif()
endforeach()
if(names)
  list(REMOVE_DUPLICATES names)
  list(JOIN names "\n  " text)
  message(FATAL_ERROR "defined in more than one object of the host library:\n  ${text}")
endif()
message(STATUS "each name of namespace qorbasic is defined in one object")
