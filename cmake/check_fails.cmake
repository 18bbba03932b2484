# SPDX-License-Identifier: MIT
# Runs the check script FAILING_SCRIPT with every other definition this
# script was given, and fails unless that check fails with a message matching
# the regular expression FAILURE: the check is seen to catch the fault its
# input was given. Declared by qorbasic_check_fails (qorbasic_check.cmake).
# cmake [-DVARIABLE=VALUE...] -DFAILING_SCRIPT=<script> -DFAILURE=<regex> -P check_fails.cmake
if(NOT FAILING_SCRIPT OR NOT DEFINED FAILURE)
  message(FATAL_ERROR "check_fails.cmake needs FAILING_SCRIPT and FAILURE")
endif()
# The definitions are taken from the command line, as given, so that lists
# and the characters in them reach the check unchanged.
set(forward "")
set(skip_next OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(index RANGE 1 ${last})
  set(argument "${CMAKE_ARGV${index}}")
  if(skip_next)
    set(skip_next OFF)
  elseif(argument STREQUAL "-P")
    set(skip_next ON)
  elseif(NOT argument MATCHES "^-D(FAILING_SCRIPT|FAILURE)=")
    string(REPLACE ";" "\\;" argument "${argument}")
    list(APPEND forward "${argument}")
  endif()
endforeach()
execute_process(COMMAND ${CMAKE_COMMAND} ${forward} -P ${FAILING_SCRIPT}
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
get_filename_component(name ${FAILING_SCRIPT} NAME)
if(status EQUAL 0)
  message(FATAL_ERROR "${name} passed on an input that breaks its rule:\n${output}")
endif()
# CMake wraps a message's lines: FAILURE is matched with each run of
# whitespace read as one space.
string(REGEX REPLACE "[ \t\r\n]+" " " flat "${output}")
if(NOT flat MATCHES "${FAILURE}")
  message(FATAL_ERROR "${name} failed, but not with a message matching '${FAILURE}':\n${output}")
endif()
message(STATUS "${name} failed as it should:\n${output}")
