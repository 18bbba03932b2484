# SPDX-License-Identifier: MIT
# Fails unless every relative link of the pages leads to a file or folder of
# the tree. A link is Markdown's [text](target); web addresses and anchors
# within the page are not checked, and of the rest the #anchor is dropped.
# cmake -DSOURCE=<the tree> -DPAGES=<page|page|...> -P links_resolve.cmake
string(REPLACE "|" ";" PAGES "${PAGES}")
set(broken "")
set(checked 0)
foreach(page IN LISTS PAGES)
  get_filename_component(folder ${page} DIRECTORY)
  file(READ ${page} text)
  # Square brackets would keep a CMake list from splitting: they go first.
  string(REPLACE "[" "{open}" text "${text}")
  string(REPLACE "]" "{close}" text "${text}")
  string(REPLACE ";" "," text "${text}")
  string(REGEX MATCHALL "{close}\\([^)# \t]+[^) \t]*\\)" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^{close}\\(([^)#]+).*\\)$" "\\1" target "${link}")
    if(target MATCHES "^[a-z]+:")
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    if(NOT EXISTS ${folder}/${target})
      file(RELATIVE_PATH where ${SOURCE} ${page})
      list(APPEND broken "${where}: ${target}")
    endif()
  endforeach()
endforeach()
if(broken)
  list(JOIN broken "\n  " broken)
  message(FATAL_ERROR "links that lead nowhere:\n  ${broken}")
endif()
list(LENGTH PAGES count)
message(STATUS "all ${checked} relative links of the ${count} pages lead to files of ${SOURCE}")
