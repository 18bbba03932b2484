# SPDX-License-Identifier: MIT
# Fails unless every symbol LIBRARY leaves undefined is in the allow list
# IMPORTS (one name a line, # for comments), and each strong one comes,
# versioned, from the C library.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(listing ${NM} -D --undefined-only ${LIBRARY})
file(STRINGS ${IMPORTS} allowed REGEX "^[^#]")

string(REPLACE "\n" ";" lines "${listing}")
set(imports "")
set(problems "")
foreach(line IN LISTS lines)
  # "U name@VERSION" for a strong reference, "w name" for a weak one.
  if(NOT line MATCHES "^ *([Uw]) ([^@ ]+)(@[^ ]*)?$")
    continue()
  endif()
  set(name ${CMAKE_MATCH_2})
  list(APPEND imports ${name})
  list(FIND allowed ${name} position)
  if(position EQUAL -1)
    list(APPEND problems "${name} is not in the allow list")
  elseif(CMAKE_MATCH_1 STREQUAL "U" AND NOT CMAKE_MATCH_3 MATCHES "^@+GLIBC_")
    list(APPEND problems "${name} does not come versioned from the C library")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "imports of ${LIBRARY} (allow list: ${IMPORTS}):\n  ${text}")
endif()
message(STATUS "imports, each allowed: ${imports}")
