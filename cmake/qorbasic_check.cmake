# SPDX-License-Identifier: MIT
# qorbasic_check(NAME SCRIPT [VARIABLE=VALUE...]): the test NAME, which runs
# the CMake script SCRIPT (a path relative to the calling directory) with
# each VARIABLE set to its VALUE. A VALUE may be a list; an empty argument
# sets nothing.
function(qorbasic_check name script)
  set(definitions "")
  if(ARGC GREATER 2)
    math(EXPR last "${ARGC} - 1")
    foreach(index RANGE 2 ${last})
      if(NOT ARGV${index} STREQUAL "")
        string(REPLACE ";" "\\;" definition "${ARGV${index}}")
        list(APPEND definitions "-D${definition}")
      endif()
    endforeach()
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} ${definitions} -P ${CMAKE_CURRENT_SOURCE_DIR}/${script})
endfunction()
