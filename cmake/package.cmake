# SPDX-License-Identifier: MIT
# CPack: a .tar.gz of the whole install, and Debian packages split the
# Debian way for libraries: libqorbasic1 (the shared library, stripped),
# libqorbasic1-dbgsym (its debug information) and libqorbasic-dev (headers,
# the .so link, the reference host, the CMake package and the pkg-config
# files, with the guides and the example projects) and, when the reference is
# built, libqorbasic-doc (the HTML reference, registered with doc-base).
# Only the top-level project packages. What ships carries no debug
# information but the -dbgsym package's.
set(CPACK_PACKAGE_NAME qorbasic)
set(CPACK_PACKAGE_VENDOR "QorBasic")
# The maintainer is the one who signs the latest entry of the changelog.
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog maintainer REGEX "^ -- " LIMIT_COUNT 1)
string(REGEX REPLACE "^ -- (.*>)  .*$" "\\1" CPACK_PACKAGE_CONTACT "${maintainer}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plain C exports forwarding to a host's basic services")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
# The static libraries ship without debug information, the libraries
# without compiler notes, in every package.
set(CPACK_QORBASIC_OBJCOPY ${CMAKE_OBJCOPY})
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/strip_libraries.cmake)
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
  return()
endif()
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
# The documentation and reference components (share/doc/qorbasic) are the
# archive's; each Debian package carries its own, below.
set(CPACK_COMPONENTS_ALL runtime development)
if(QORBASIC_BUILD_DOCS)
  list(APPEND CPACK_COMPONENTS_ALL doc)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")

set(QORBASIC_DEB_RUNTIME libqorbasic${PROJECT_VERSION_MAJOR})
set(QORBASIC_DEB_DEVELOPMENT libqorbasic-dev)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QORBASIC_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_DEBUGINFO_PACKAGE ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${QORBASIC_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "${QORBASIC_DEB_RUNTIME} (= ${PROJECT_VERSION})")
if(QORBASIC_HOST_LIBDW)
  # The reference host, a static library, links libdw into its consumers.
  string(APPEND CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS ", libdw-dev")
endif()
set(QORBASIC_DEB_DOC libqorbasic-doc)
set(CPACK_DEBIAN_DOC_PACKAGE_NAME ${QORBASIC_DEB_DOC})
set(CPACK_DEBIAN_DOC_PACKAGE_SECTION doc)
set(CPACK_DEBIAN_DOC_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_DOC_PACKAGE_SHLIBDEPS OFF)
# CPack indents each line of a description by one space, which makes it
# the package's prose; a line already indented would show verbatim.
set(QORBASIC_DEB_ABOUT "QorBasic is a small shared library whose plain C exports test their\npointer arguments and forward to the basic services of the host program\nthat loads it.")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "${QORBASIC_DEB_ABOUT} This package holds the shared library.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "${QORBASIC_DEB_ABOUT} This package holds the headers, the CMake\npackage, the pkg-config files, the reference host, the GoogleTest\nkit for plug-in tests, the guides and the example projects.")
set(CPACK_COMPONENT_DOC_DESCRIPTION
  "${QORBASIC_DEB_ABOUT} This package holds the API reference in HTML.")

# The runtime package refreshes the linker cache through dpkg's trigger,
# not from maintainer scripts of its own, and lists the library's symbols,
# from the export table, for the packages built against it: each version
# node and each export at the first release (MAJOR.MINOR.0) that shipped it.
include(${PROJECT_SOURCE_DIR}/cmake/export_table.cmake)
get_target_property(exports_file qorbasic QORBASIC_EXPORTS_FILE)
qorbasic_read_export_table(${exports_file})
set(symbols_lines "")
foreach(release IN LISTS QORBASIC_EXPORT_RELEASES)
  qorbasic_symbol_version(node ${release})
  string(APPEND symbols_lines " ${node}@${node} ${release}.0\n")
endforeach()
foreach(name release IN ZIP_LISTS QORBASIC_EXPORT_NAMES QORBASIC_EXPORT_SINCE)
  qorbasic_symbol_version(node ${release})
  string(APPEND symbols_lines " ${name}@${node} ${release}.0\n")
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/symbols CONTENT
"libqorbasic.so.${PROJECT_VERSION_MAJOR} ${QORBASIC_DEB_RUNTIME} #MINVER#
* Build-Depends-Package: ${QORBASIC_DEB_DEVELOPMENT}
${symbols_lines}")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/packaging/debian/triggers ${PROJECT_BINARY_DIR}/debian/symbols)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian/finish_packages.cmake)

# Each Debian package carries the licence as a machine-readable copyright
# file and the changelog, compressed as Debian's policy asks, in
# share/doc/<package>; installed only with its component, as CPack installs
# the packages, never by a plain install.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE license_text)
string(REGEX REPLACE "\n+$" "" license_text "${license_text}")
string(REGEX REPLACE "\n\n" "\n.\n" license_text "${license_text}")
string(REPLACE "\n" "\n " license_text " ${license_text}")
string(REGEX REPLACE "^Copyright (\\(c\\) )?" "" copyright "${QORBASIC_COPYRIGHT}")
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/copyright CONTENT
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: QorBasic

Files: *
Copyright: ${copyright}
License: Expat
${license_text}
")
find_program(QORBASIC_GZIP gzip REQUIRED)
execute_process(
  COMMAND ${QORBASIC_GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
set(QORBASIC_DEBIAN_DOCS ${PROJECT_BINARY_DIR}/debian/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz)
set(components runtime development)
if(QORBASIC_BUILD_DOCS)
  list(APPEND components doc)
endif()
foreach(component IN LISTS components)
  string(TOUPPER ${component} upper)
  install(FILES ${QORBASIC_DEBIAN_DOCS}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QORBASIC_DEB_${upper}} COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()
# The -dev package carries the README, the guides and the example projects;
# their links to the licence lead to the copyright file.
qorbasic_install_docs(${CMAKE_INSTALL_DATAROOTDIR}/doc/${QORBASIC_DEB_DEVELOPMENT} development
  LICENSE copyright EXCLUDE_FROM_ALL)
# The -doc package carries the reference, and its doc-base entry, so that
# documentation browsers list it.
if(QORBASIC_BUILD_DOCS)
  set(QORBASIC_DEB_DOC_DIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/${QORBASIC_DEB_DOC})
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/debian/${QORBASIC_DEB_DOC}.doc-base CONTENT
"Document: ${QORBASIC_DEB_DOC}
Title: QorBasic API reference
Abstract: The reference of QorBasic's C interface, its C++ layer, the
 reference host, the checked table and the GoogleTest kit for plug-in tests,
 with the guides for host and plug-in authors.
Section: Programming/C

Format: HTML
Index: ${QORBASIC_DEB_DOC_DIR}/html/index.html
Files: ${QORBASIC_DEB_DOC_DIR}/html/*.html
")
  install(FILES ${PROJECT_BINARY_DIR}/debian/${QORBASIC_DEB_DOC}.doc-base
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc-base RENAME ${QORBASIC_DEB_DOC}
    COMPONENT doc EXCLUDE_FROM_ALL)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/html
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QORBASIC_DEB_DOC} COMPONENT doc
    EXCLUDE_FROM_ALL)
endif()

include(CPack)
