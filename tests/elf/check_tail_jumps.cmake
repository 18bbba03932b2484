# SPDX-License-Identifier: MIT
# Fails unless every forwarding export of LIBRARY reaches its host operation
# by one indirect tail jump, with no call, push, frame or stack adjustment on
# the way (read from objdump -d).
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
set(forwarding QorBasicAcquireSuite QorBasicReleaseSuite QorBasicAllocateBlock
  QorBasicFreeBlock QorBasicReallocateBlock QorSubAllocateBlock QorSubFreeBlock
  QorSubReallocateBlock)
read_output(listing ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY})
set(problems "")
foreach(name IN LISTS forwarding)
  string(REGEX MATCH "<${name}>:\n([^\n]+\n)+" body "${listing}")
  if(NOT body)
    list(APPEND problems "${name}: not found")
    continue()
  endif()
  string(REGEX MATCHALL "\tjmpq?[ \t]+\\*" jumps "${body}")
  list(LENGTH jumps jump_count)
  if(NOT jump_count EQUAL 1)
    list(APPEND problems "${name}: ${jump_count} indirect jumps, expected one tail jump")
  endif()
  if(body MATCHES "\t(call|push|leave|enter)[a-z]*[ \t]")
    list(APPEND problems "${name}: ${CMAKE_MATCH_1} on the way")
  endif()
  if(body MATCHES "\t(sub|add|lea|mov)[a-z]*[ \t][^\n]*,%rsp")
    list(APPEND problems "${name}: adjusts the stack")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "forwarding is not a plain tail jump:\n  ${text}")
endif()
message(STATUS "each forwarding export ends in one tail jump")
