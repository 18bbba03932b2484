# SPDX-License-Identifier: MIT
# Fails unless every GoogleTest suite of FILES starts with one of
# COMPONENTS, the parts of QorBasic that tests name, so that
# `ctest -R COMPONENT` runs all of a component's tests.
# cmake -DFILES=<test sources> -DCOMPONENTS=<names> -P check_suite_names.cmake
if(NOT FILES OR NOT COMPONENTS)
  message(FATAL_ERROR "check_suite_names.cmake needs FILES and COMPONENTS")
endif()
list(JOIN COMPONENTS "|" alternatives)
set(stray "")
set(suites 0)
foreach(file IN LISTS FILES)
  file(STRINGS ${file} lines
    REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\\([ \t]*[A-Za-z0-9_]+")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*[A-Z_]+\\([ \t]*([A-Za-z0-9_]+).*" "\\1" suite "${line}")
    math(EXPR suites "${suites} + 1")
    if(NOT suite MATCHES "^(${alternatives})")
      list(APPEND stray "${file}: ${suite}")
    endif()
  endforeach()
endforeach()
if(suites EQUAL 0)
  message(FATAL_ERROR "no GoogleTest suite found in ${FILES}: this check no longer reads them")
endif()
if(stray)
  list(REMOVE_DUPLICATES stray)
  list(JOIN stray "\n  " listed)
  message(FATAL_ERROR "suites that do not start with their component (one of "
    "${COMPONENTS}; a new component is added to the list in tests/CMakeLists.txt):\n  ${listed}")
endif()
message(STATUS "all ${suites} tests' suites start with their component")
