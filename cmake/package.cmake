# SPDX-License-Identifier: MIT
# CPack: a .tar.gz of the whole install, and Debian packages split the
# Debian way for libraries: libqorbasic1 (the shared library) and
# libqorbasic-dev (headers, the .so link, the reference host, the CMake
# package and qorbasic.pc).
set(CPACK_PACKAGE_NAME qorbasic)
set(CPACK_PACKAGE_VENDOR "QorBasic")
set(CPACK_PACKAGE_CONTACT "QorBasic maintainers <maintainers@users.noreply.c-seed-19f07529.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Plain C exports forwarding to a host's basic services")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows_package.cmake)
  return()
endif()
set(CPACK_GENERATOR TGZ DEB)
set(CPACK_SOURCE_GENERATOR "")

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqorbasic${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libqorbasic-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
  "libqorbasic${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "QorBasic shared library")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "QorBasic headers, CMake package, pkg-config file and reference host")

include(CPack)
