# SPDX-License-Identifier: MIT
# CPack: a .tar.gz of the whole install, and Debian packages split the
# Debian way for libraries: libqorbasic1 (the shared library, stripped),
# libqorbasic1-dbgsym (its debug information) and libqorbasic-dev (headers,
# the .so link, the reference host, the CMake package and the pkg-config
# files). Only the top-level project packages. What ships carries no debug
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
# The documentation component (share/doc/qorbasic) is the archive's; each
# Debian package carries its own, below.
set(CPACK_COMPONENTS_ALL runtime development)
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
# CPack indents each line of a description by one space, which makes it
# the package's prose; a line already indented would show verbatim.
set(QORBASIC_DEB_ABOUT "QorBasic is a small shared library whose eleven plain C exports test\ntheir pointer arguments and forward to the basic services of the host\nprogram that loads it.")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "${QORBASIC_DEB_ABOUT} This package holds the shared library.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "${QORBASIC_DEB_ABOUT} This package holds the headers, the CMake\npackage, the pkg-config files, the reference host and the GoogleTest\nkit for plug-in tests.")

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
foreach(component IN ITEMS runtime development)
  string(TOUPPER ${component} upper)
  install(FILES ${QORBASIC_DEBIAN_DOCS}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QORBASIC_DEB_${upper}} COMPONENT ${component}
    EXCLUDE_FROM_ALL)
endforeach()

include(CPack)
