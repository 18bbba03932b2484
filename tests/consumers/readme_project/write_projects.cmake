# SPDX-License-Identifier: MIT
# Writes the two projects that README's CMake lines make, each with the
# plug-in's sources from SOURCES, into WORK:
# - WORK/installed: the block after "<!-- readme-project: installed -->" as
#   its CMakeLists.txt, finding the installed package;
# - WORK/subproject: the same, its find_package(QorBasic ...) line replaced
#   by the block after "<!-- readme-project: subproject -->".
# Fails when a block is missing or the installed one has no single
# find_package(QorBasic ...) line to replace.
include(${CMAKE_CURRENT_LIST_DIR}/../../markdown_blocks.cmake)
qorbasic_markdown_blocks(${README} block)

# readme_block(MARKER OUT): the lines of the ```cmake block that follows
# the marker line, blank lines allowed between them.
function(readme_block marker out)
  set(index 0)
  while(index LESS block_COUNT)
    math(EXPR index "${index} + 1")
    if(block_${index}_MARKER STREQUAL "readme-project: ${marker}")
      if(NOT block_${index}_LANGUAGE STREQUAL "cmake")
        message(FATAL_ERROR "README: the block after the '${marker}' marker is not a ```cmake block")
      endif()
      set(${out} "${block_${index}_CODE}" PARENT_SCOPE)
      return()
    endif()
  endwhile()
  message(FATAL_ERROR "README: no complete ```cmake block after <!-- readme-project: ${marker} -->")
endfunction()

readme_block(installed installed_lines)
readme_block(subproject subproject_lines)

string(REGEX MATCHALL "(^|\n)find_package\\(QorBasic[ )][^\n]*" found "${installed_lines}")
list(LENGTH found count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "README: the installed project has ${count} find_package(QorBasic ...) lines, not one")
endif()
string(REGEX REPLACE "(^|\n)find_package\\(QorBasic[ )][^\n]*\n" "\\1${subproject_lines}"
  subproject_project "${installed_lines}")

file(REMOVE_RECURSE ${WORK})
set(installed_project "${installed_lines}")
foreach(project IN ITEMS installed subproject)
  set(text "${${project}_project}")
  file(WRITE ${WORK}/${project}/CMakeLists.txt "${text}")
  file(COPY ${SOURCES}/my_plugin.c ${SOURCES}/my_plugin_test.cpp DESTINATION ${WORK}/${project})
  message(STATUS "${project}/CMakeLists.txt:\n${text}")
endforeach()
