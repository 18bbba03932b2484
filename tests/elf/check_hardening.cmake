# SPDX-License-Identifier: MIT
# Fails unless LIBRARY is linked with full RELRO and immediate binding, has a
# non-executable stack and no text relocations. (What it leaves undefined is
# the imports check's.)
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(segments ${READELF} -W -l ${LIBRARY})
read_output(dynamic ${READELF} -W -d ${LIBRARY})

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

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "hardening of ${LIBRARY}:\n  ${text}")
endif()
message(STATUS "full RELRO, BIND_NOW, non-executable stack, no TEXTREL")
