# SPDX-License-Identifier: MIT
# Fails unless every relative link of the built reference leads to a file of
# it: a guide's link into the tree that the reference has no page for shows
# here. cmake -DHTML=<the html folder> -P links_resolve_in_html.cmake
file(GLOB pages ${HTML}/*.html)
set(broken "")
foreach(page IN LISTS pages)
  file(READ ${page} text)
  string(REGEX MATCHALL "href=\"[^\"#]+" links "${text}")
  foreach(link IN LISTS links)
    string(SUBSTRING "${link}" 6 -1 target)
    if(target MATCHES "^[a-z]+:" OR EXISTS ${HTML}/${target})
      continue()
    endif()
    get_filename_component(name ${page} NAME)
    list(APPEND broken "${name}: ${target}")
  endforeach()
endforeach()
if(broken)
  list(REMOVE_DUPLICATES broken)
  list(JOIN broken "\n  " broken)
  message(FATAL_ERROR "links of the reference that lead nowhere:\n  ${broken}")
endif()
