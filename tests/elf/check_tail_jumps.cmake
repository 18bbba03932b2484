# SPDX-License-Identifier: MIT
# Fails unless every forwarding export of LIBRARY reaches its host operation
# by one indirect tail jump, with no call, frame or use of the stack on the
# way (read from objdump -d). ARCHITECTURE (CMAKE_SYSTEM_PROCESSOR) picks
# the instructions that mean so: x86_64 or aarch64.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
set(forwarding QorBasicAcquireSuite QorBasicReleaseSuite QorBasicAllocateBlock
  QorBasicFreeBlock QorBasicReallocateBlock QorSubAllocateBlock QorSubFreeBlock
  QorSubReallocateBlock)
if(ARCHITECTURE STREQUAL "x86_64")
  set(tail_jump "\tjmpq?[ \t]+\\*")
  set(call_or_frame "\t(call|push|leave|enter)[a-z]*[ \t]")
  set(stack_use "\t(sub|add|lea|mov)[a-z]*[ \t][^\n]*,%rsp")
elseif(ARCHITECTURE STREQUAL "aarch64")
  # br Xn is the indirect jump; a frame is the stp x29, x30 that saves the
  # frame pointer and the link register.
  set(tail_jump "\tbr[ \t]+x")
  set(call_or_frame "\t(blr?|stp[ \t]+x29, x30)[ \t,]")
  set(stack_use "\t[a-z0-9.]+[ \t][^\n]*[ ,[]w?sp[],!\n]")
else()
  message(FATAL_ERROR "no tail-jump rules for ${ARCHITECTURE}")
endif()
read_output(listing ${OBJDUMP} -d --no-show-raw-insn ${LIBRARY})
set(problems "")
foreach(name IN LISTS forwarding)
  string(REGEX MATCH "<${name}>:\n([^\n]+\n)+" body "${listing}")
  if(NOT body)
    list(APPEND problems "${name}: not found")
    continue()
  endif()
  string(REGEX MATCHALL "${tail_jump}" jumps "${body}")
  list(LENGTH jumps jump_count)
  if(NOT jump_count EQUAL 1)
    list(APPEND problems "${name}: ${jump_count} indirect jumps, expected one tail jump")
  endif()
  if(body MATCHES "${call_or_frame}")
    list(APPEND problems "${name}: ${CMAKE_MATCH_1} on the way")
  endif()
  if(body MATCHES "${stack_use}")
    list(APPEND problems "${name}: uses the stack")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "forwarding is not a plain tail jump:\n  ${text}")
endif()
message(STATUS "each forwarding export ends in one tail jump")
