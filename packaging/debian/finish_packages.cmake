# SPDX-License-Identifier: MIT
# Run by CPack once the Debian packages are made, to bring them in line with
# Debian's policy where CPack's generator does not:
# - the runtime package loses the maintainer scripts that call ldconfig; its
#   ldconfig trigger does that work;
# - the debug symbols package gets the checked library's debug information
#   (kept by packaging/strip_libraries.cmake) beside the library's, with its
#   build ID in Build-Ids, an md5sums file with paths relative to the
#   package root, and the runtime package's copyright file and changelog.
find_program(DPKG_DEB dpkg-deb REQUIRED)
find_program(MD5SUM md5sum REQUIRED)

function(repack package edit)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/repack/${edit})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/repack)
  execute_process(COMMAND ${DPKG_DEB} --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(edit STREQUAL "runtime")
    file(REMOVE ${tree}/DEBIAN/postinst ${tree}/DEBIAN/postrm)
  else()
    # As Debian's own debug packages do, the documentation is the runtime
    # package's, which this package depends on.
    set(checked_debug ${CPACK_TOPLEVEL_DIRECTORY}/checked_debug)
    if(NOT EXISTS ${checked_debug}/build_id)
      message(FATAL_ERROR "the checked library's debug information was not kept")
    endif()
    file(READ ${checked_debug}/build_id checked_id)
    file(COPY ${checked_debug}/usr DESTINATION ${tree})
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "(\nBuild-Ids: [^\n]*)" "\\1 ${checked_id}" control "${control}")
    if(NOT control MATCHES "Build-Ids: [^\n]*${checked_id}")
      string(APPEND control "Build-Ids: ${checked_id}\n")
    endif()
    file(WRITE ${tree}/DEBIAN/control "${control}")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}
      ${tree}/usr/share/doc/${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}-dbgsym SYMBOLIC)
    file(GLOB_RECURSE files RELATIVE ${tree} LIST_DIRECTORIES false ${tree}/usr/lib/*)
    list(SORT files)
    execute_process(COMMAND ${MD5SUM} ${files} WORKING_DIRECTORY ${tree}
      OUTPUT_FILE ${tree}/DEBIAN/md5sums COMMAND_ERROR_IS_FATAL ANY)
  endif()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}-dbgsym_.*\\.ddeb$")
    repack(${package} dbgsym)
  elseif(name MATCHES "^${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}_.*\\.deb$")
    repack(${package} runtime)
  endif()
endforeach()

# CPack says "CPACK_DEBIAN_PACKAGE_DEPENDS not set, the package will have no
# dependencies" of the HTML reference's package without naming it, which
# reads as if it were said of them all: each package's dependencies, as made.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.d?deb$")
    continue()
  endif()
  get_filename_component(name ${package} NAME)
  execute_process(COMMAND ${DPKG_DEB} --field ${package} Depends
    OUTPUT_VARIABLE depends OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  if(depends STREQUAL "")
    set(depends "nothing (the package CPack said has no dependencies)")
  endif()
  message(STATUS "${name} depends on ${depends}")
endforeach()
