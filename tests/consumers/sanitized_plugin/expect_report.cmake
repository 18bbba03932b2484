# SPDX-License-Identifier: MIT
# Runs COMMAND (a list) and checks that what it printed holds each regular
# expression of EXPECT (a list), in that order, whatever its exit code.
# In an expression, @NAME@ stands for the number of the line of SOURCE that
# holds the comment "fault: NAME".
#   cmake -DCOMMAND=... -DSOURCE=file -DEXPECT=... -P expect_report.cmake
execute_process(COMMAND ${COMMAND} OUTPUT_VARIABLE out ERROR_VARIABLE out RESULT_VARIABLE code)
file(STRINGS ${SOURCE} lines)
set(rest "${out}")
foreach(expected IN LISTS EXPECT)
  string(REGEX MATCHALL "@[a-z]+@" names "${expected}")
  foreach(name IN LISTS names)
    string(REPLACE "@" "" fault "${name}")
    set(number 0)
    set(found 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      if(line MATCHES "// fault: ${fault}$")
        set(found ${number})
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "${SOURCE} has no line with the comment 'fault: ${fault}'")
    endif()
    string(REPLACE "${name}" "${found}" expected "${expected}")
  endforeach()
  string(REGEX MATCH "${expected}.*" after "${rest}")
  if(after STREQUAL "")
    message(FATAL_ERROR "'${expected}' is not in the output (after the lines expected before"
      " it); exit code ${code}, output:\n${out}")
  endif()
  string(REGEX REPLACE "^${expected}" "" rest "${after}")
  message(STATUS "found: ${expected}")
endforeach()
message("${out}")
