# SPDX-License-Identifier: MIT
# Fails unless every relative link of the installed pages (the README, the
# guides and the rest, as cmake --install lays them out) leads to a file or
# folder of the installed tree. Installs the build tree into WORK first.
# cmake -DBUILD=<the build tree> -DWORK=<a folder of its own> -P installed_links_resolve.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${WORK}
  OUTPUT_QUIET RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install ${BUILD} --prefix ${WORK} failed: ${status}")
endif()
file(GLOB_RECURSE pages ${WORK}/*.md)
if(NOT pages)
  message(FATAL_ERROR "the install put no page into ${WORK}")
endif()
list(JOIN pages "|" page_list)
execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE=${WORK} -DPAGES=${page_list}
  -P ${CMAKE_CURRENT_LIST_DIR}/links_resolve.cmake RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "installed pages have links that lead nowhere (above)")
endif()
