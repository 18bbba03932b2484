# SPDX-License-Identifier: MIT
# The pages as they are installed: the README, the guides, the call tags
# page, the licence, the changelog, the security policy and the two example
# projects that build against an installed QorBasic, laid out under the
# documentation folder as they are in the tree. Each page's links are
# written for that layout: a link to a file that is installed leads to it
# (a header to the installed include folder), and a link to anything that is
# not installed becomes its plain text. So every link of an installed page
# resolves inside the installed tree.
#
# qorbasic_install_docs(DOC_DIR COMPONENT [LICENSE NAME] [EXCLUDE_FROM_ALL]):
# writes the pages for DOC_DIR (relative to the prefix) into the build tree,
# with the files and folders beside them, and installs them all into DOC_DIR.
# With LICENSE, the licence is not installed: links to it lead to NAME in
# DOC_DIR, which something else installs (a Debian copyright file).
set(QORBASIC_INSTALLED_DOCS_DIR ${PROJECT_BINARY_DIR}/installed-docs)

# Writes the page `page` (relative to the tree) into `base`, its links
# written for the installed tree: `installed` lists what is installed in
# DOC_DIR, by its place in the tree.
function(qorbasic_installed_page page doc_dir installed license base)
  get_filename_component(folder ${page} DIRECTORY)
  file(READ ${PROJECT_SOURCE_DIR}/${page} rest)
  set(text "")
  while(TRUE)
    string(REGEX MATCH "\\[([^]\n]*)\\]\\(([^) \t\n]+)\\)" link "${rest}")
    if(NOT link)
      break()
    endif()
    set(words "${CMAKE_MATCH_1}")
    set(target "${CMAKE_MATCH_2}")
    string(FIND "${rest}" "${link}" at)
    string(SUBSTRING "${rest}" 0 ${at} before)
    string(LENGTH "${link}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
    string(APPEND text "${before}")
    if(target MATCHES "^([a-z]+:|#)")
      string(APPEND text "${link}")
      continue()
    endif()
    string(REGEX REPLACE "#.*$" "" path "${target}")
    string(REGEX MATCH "#.*$" anchor "${target}")
    if(folder)
      set(path ${folder}/${path})
    endif()
    cmake_path(NORMAL_PATH path)
    string(REGEX REPLACE "/$" "" path "${path}")
    if(path MATCHES "^include/(.+)$")
      set(destination ${CMAKE_INSTALL_INCLUDEDIR}/${CMAKE_MATCH_1})
    elseif(path STREQUAL "LICENSE" AND license)
      set(destination ${doc_dir}/${license})
    elseif(path IN_LIST installed)
      set(destination ${doc_dir}/${path})
    else()
      string(APPEND text "${words}")
      continue()
    endif()
    file(RELATIVE_PATH relative /prefix/${doc_dir}/${folder} /prefix/${destination})
    string(APPEND text "[${words}](${relative}${anchor})")
  endwhile()
  string(APPEND text "${rest}")
  file(WRITE ${base}/${page} "${text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${page})
endfunction()

function(qorbasic_install_docs doc_dir component)
  cmake_parse_arguments(PARSE_ARGV 2 arg "EXCLUDE_FROM_ALL" "LICENSE" "")
  set(exclude "")
  if(arg_EXCLUDE_FROM_ALL)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  string(MAKE_C_IDENTIFIER "${doc_dir}" name)
  set(base ${QORBASIC_INSTALLED_DOCS_DIR}/${name})
  file(REMOVE_RECURSE ${base})
  file(GLOB guides RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md)
  set(pages README.md SECURITY.md ${guides} docs/reference/tags.md)
  set(files CHANGELOG.md)
  if(NOT arg_LICENSE)
    list(APPEND files LICENSE)
  endif()
  set(directories examples/plugin_unit_test examples/cxx_plugin docs/images)
  set(installed ${pages} ${files} ${directories})
  foreach(page IN LISTS pages)
    qorbasic_installed_page(${page} ${doc_dir} "${installed}" "${arg_LICENSE}" ${base})
  endforeach()
  foreach(file IN LISTS files)
    configure_file(${PROJECT_SOURCE_DIR}/${file} ${base}/${file} COPYONLY)
  endforeach()
  foreach(directory IN LISTS directories)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${directory}/*)
    foreach(source IN LISTS sources)
      file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${source})
      configure_file(${source} ${base}/${where} COPYONLY)
    endforeach()
  endforeach()
  install(DIRECTORY ${base}/ DESTINATION ${doc_dir} COMPONENT ${component} ${exclude})
endfunction()
