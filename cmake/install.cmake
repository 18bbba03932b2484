# SPDX-License-Identifier: MIT
# Installs the library, the reference host, the headers, a CMake package
# (QorBasic::qorbasic, QorBasic::host and QorBasic::testing, each also a
# component), relocatable pkg-config files (qorbasic, qorbasic-host) and
# the pages, licence, changelog and example projects in share/doc/qorbasic
# (cmake/installed_docs.cmake).
include(CMakePackageConfigHelpers)

set(QORBASIC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QorBasic)

# Every installed target is a component of the CMake package, by its
# exported name. The test kit's target has an export set of its own, which
# the package reads, and GoogleTest with it, only when it is asked for.
set(QORBASIC_COMPONENTS "")
function(qorbasic_install_export export_set)
  install(TARGETS ${ARGN} EXPORT ${export_set}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
      COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  )
  install(EXPORT ${export_set} NAMESPACE QorBasic::
    DESTINATION ${QORBASIC_CMAKE_DIR} COMPONENT development)
  foreach(target IN LISTS ARGN)
    get_target_property(export_name ${target} EXPORT_NAME)
    if(NOT export_name)
      set(export_name ${target})
    endif()
    list(APPEND QORBASIC_COMPONENTS ${export_name})
  endforeach()
  set(QORBASIC_COMPONENTS ${QORBASIC_COMPONENTS} PARENT_SCOPE)
endfunction()
qorbasic_install_export(QorBasicTargets qorbasic qorbasic_host)
if(TARGET qorbasic_testing)
  qorbasic_install_export(QorBasicTestingTargets qorbasic_testing)
endif()

# The README, the guides, the licence, the changelog and the example
# projects, with links that resolve where they are installed: beside the DLL
# on Windows, in share/doc/qorbasic elsewhere. The Debian packages carry them
# in their own folders (cmake/package.cmake).
include(${CMAKE_CURRENT_LIST_DIR}/installed_docs.cmake)
if(WIN32)
  set(QORBASIC_DOC_DIR .)
else()
  set(QORBASIC_DOC_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/qorbasic)
endif()
qorbasic_install_docs(${QORBASIC_DOC_DIR} documentation)

install(FILES
    ${PROJECT_SOURCE_DIR}/include/qorbasic.h
    ${PROJECT_SOURCE_DIR}/include/qorbasic.hpp
    ${PROJECT_SOURCE_DIR}/include/qorbasic_host_codes.h
    ${PROJECT_SOURCE_DIR}/include/qorbasic_host.hpp
    ${PROJECT_SOURCE_DIR}/include/qorbasic_host_testing.hpp
    ${PROJECT_SOURCE_DIR}/include/qorbasic_checked_table.hpp
    ${PROJECT_SOURCE_DIR}/include/qorbasic_report_formats.hpp
    ${PROJECT_SOURCE_DIR}/include/qorbasic_host_profile.hpp
    ${PROJECT_BINARY_DIR}/include/qorbasic_fault_kinds.def
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/QorBasicConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QorBasicConfig.cmake
  INSTALL_DESTINATION ${QORBASIC_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QorBasicConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
    ${PROJECT_BINARY_DIR}/QorBasicConfig.cmake
    ${PROJECT_BINARY_DIR}/QorBasicConfigVersion.cmake
  DESTINATION ${QORBASIC_CMAKE_DIR} COMPONENT development)

# The .pc file finds the prefix from its own place, so the installed tree
# stays right wherever it is installed or moved.
file(RELATIVE_PATH QORBASIC_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" QORBASIC_PC_TO_PREFIX "${QORBASIC_PC_TO_PREFIX}")
# The reference host is a static library: what it links, its consumers link
# (libdw by name, as the CMake package links it).
set(QORBASIC_HOST_PC_LIBS "")
if(QORBASIC_HOST_LIBDW)
  set(QORBASIC_HOST_PC_LIBS " -ldw -lelf")
endif()
foreach(module IN ITEMS qorbasic qorbasic-host)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${module}.pc.in ${PROJECT_BINARY_DIR}/${module}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${module}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endforeach()
