# SPDX-License-Identifier: MIT
# Writes the two projects that README's CMake lines make, each with the
# plug-in's sources from SOURCES, into WORK:
# - WORK/installed: the block after "<!-- readme-project: installed -->" as
#   its CMakeLists.txt, finding the installed package;
# - WORK/subproject: the same, its find_package(QorBasic ...) line replaced
#   by the block after "<!-- readme-project: subproject -->".
# Fails when a block is missing or the installed one has no single
# find_package(QorBasic ...) line to replace.
file(STRINGS ${README} lines)

# readme_block(MARKER OUT): the lines of the ```cmake block that follows
# the marker line, blank lines allowed between them.
function(readme_block marker out)
  set(state seek)
  set(block "")
  foreach(line IN LISTS lines)
    if(state STREQUAL "seek" AND line STREQUAL "<!-- readme-project: ${marker} -->")
      set(state fence)
    elseif(state STREQUAL "fence" AND line STREQUAL "```cmake")
      set(state body)
    elseif(state STREQUAL "fence" AND NOT line MATCHES "^[ \t]*$")
      message(FATAL_ERROR "README: the line after the '${marker}' marker is not a ```cmake fence: ${line}")
    elseif(state STREQUAL "body" AND line STREQUAL "```")
      set(state done)
      break()
    elseif(state STREQUAL "body")
      string(APPEND block "${line}\n")
    endif()
  endforeach()
  if(NOT state STREQUAL "done")
    message(FATAL_ERROR "README: no complete ```cmake block after <!-- readme-project: ${marker} -->")
  endif()
  set(${out} "${block}" PARENT_SCOPE)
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
