# SPDX-License-Identifier: MIT
# Fails unless every public header opens a Doxygen file comment (\file):
# without one, Doxygen leaves the header's functions, types and macros out of
# the reference without a warning.
# cmake -DSOURCE=<the tree> -P headers_documented.cmake
file(GLOB headers ${SOURCE}/include/*.h ${SOURCE}/include/*.hpp)
set(missing "")
foreach(header IN LISTS headers)
  file(STRINGS ${header} file_commands REGEX "^(///|/\\*\\*| \\*) \\\\file$")
  if(NOT file_commands)
    get_filename_component(name ${header} NAME)
    list(APPEND missing ${name})
  endif()
endforeach()
if(missing)
  list(JOIN missing ", " missing)
  message(FATAL_ERROR "these headers have no \\file comment, so the reference leaves them out: ${missing}")
endif()
list(LENGTH headers count)
message(STATUS "all ${count} public headers open a \\file comment")
