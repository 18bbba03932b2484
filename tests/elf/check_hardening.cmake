# SPDX-License-Identifier: MIT
# Fails unless LIBRARY is linked with full RELRO and immediate binding, has a
# non-executable stack and no text relocations, and leaves no symbol
# undefined but the C library's.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(segments ${READELF} -W -l ${LIBRARY})
read_output(dynamic ${READELF} -W -d ${LIBRARY})
read_output(undefined ${NM} -D --undefined-only ${LIBRARY})

set(problems "")
if(NOT segments MATCHES "GNU_RELRO")
  list(APPEND problems "no RELRO segment")
endif()
if(NOT dynamic MATCHES "\\(FLAGS\\)[^\n]*BIND_NOW" AND NOT dynamic MATCHES "\\(FLAGS_1\\)[^\n]*NOW")
  list(APPEND problems "no BIND_NOW: RELRO is only partial")
endif()
if(NOT segments MATCHES "GNU_STACK[^\n]* RW  ")
  list(APPEND problems "the stack is not plainly read-write (executable or missing)")
endif()
if(dynamic MATCHES "TEXTREL")
  list(APPEND problems "text relocations")
endif()
string(REPLACE "\n" ";" lines "${undefined}")
foreach(line IN LISTS lines)
  # Weak references (w) are allowed; strong ones must come versioned from glibc.
  if(line MATCHES "^ *U ([^ ]+)$" AND NOT CMAKE_MATCH_1 MATCHES "@GLIBC_")
    list(APPEND problems "undefined symbol not from the C library: ${CMAKE_MATCH_1}")
  endif()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "hardening of ${LIBRARY}:\n  ${text}")
endif()
message(STATUS "full RELRO, BIND_NOW, non-executable stack, no TEXTREL, only C library symbols")
