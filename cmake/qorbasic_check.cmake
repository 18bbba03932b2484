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

# qorbasic_check_fails(NAME SCRIPT FAILURE [VARIABLE=VALUE...]): the test NAME,
# which runs the check script SCRIPT as qorbasic_check does, on an input that
# breaks the rule it checks, and passes only when SCRIPT fails with a message
# matching the regular expression FAILURE: each check is seen to fail.
# Labelled check.
function(qorbasic_check_fails name script failure)
  set(definitions "")
  if(ARGC GREATER 3)
    math(EXPR last "${ARGC} - 1")
    foreach(index RANGE 3 ${last})
      if(NOT ARGV${index} STREQUAL "")
        string(REPLACE ";" "\\;" definition "${ARGV${index}}")
        list(APPEND definitions "-D${definition}")
      endif()
    endforeach()
  endif()
  get_filename_component(script ${script} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} ${definitions} -DFAILING_SCRIPT=${script} -DFAILURE=${failure}
      -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/check_fails.cmake)
  set_tests_properties(${name} PROPERTIES LABELS check)
endfunction()

# qorbasic_broken_copy(OUT FILE NAME REGEX REPLACEMENT): writes FILE, with
# each match of the regular expression REGEX replaced by REPLACEMENT, to
# broken/NAME in the calling directory's build folder, an input that breaks
# a check's rule for qorbasic_check_fails, and sets OUT to its path. Fails
# when REGEX matches nothing: the copy would not be broken.
function(qorbasic_broken_copy out file name regex replacement)
  file(READ ${file} text)
  string(REGEX REPLACE "${regex}" "${replacement}" broken "${text}")
  if(broken STREQUAL text)
    message(FATAL_ERROR "qorbasic_broken_copy(${name}): '${regex}' changes nothing in ${file}")
  endif()
  set(path ${CMAKE_CURRENT_BINARY_DIR}/broken/${name})
  file(WRITE ${path} "${broken}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  set(${out} ${path} PARENT_SCOPE)
endfunction()
