# SPDX-License-Identifier: MIT
# Installs the library, the reference host, the headers, a CMake package
# (QorBasic::qorbasic, QorBasic::host) and a relocatable pkg-config file.
include(CMakePackageConfigHelpers)

set(QORBASIC_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/QorBasic)

install(TARGETS qorbasic qorbasic_host EXPORT QorBasicTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
)
install(FILES
    ${PROJECT_SOURCE_DIR}/include/qorbasic.h
    ${PROJECT_SOURCE_DIR}/include/qorbasic.hpp
    ${PROJECT_SOURCE_DIR}/include/qorbasic_host_codes.h
    ${PROJECT_SOURCE_DIR}/include/qorbasic_host.hpp
    ${PROJECT_SOURCE_DIR}/include/qorbasic_host_testing.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(EXPORT QorBasicTargets NAMESPACE QorBasic::
  DESTINATION ${QORBASIC_CMAKE_DIR} COMPONENT development)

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
configure_file(${CMAKE_CURRENT_LIST_DIR}/qorbasic.pc.in ${PROJECT_BINARY_DIR}/qorbasic.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qorbasic.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
