# SPDX-License-Identifier: MIT
# CPack for the Windows DLL: one ZIP of the whole installation, for mingw
# and MSVC users alike: bin/qorbasic.dll, the checked library
# bin/checked/qorbasic.dll, both import libraries
# (lib/qorbasic.lib for MSVC's link and lld-link, lib/libqorbasic.dll.a for
# mingw), the headers, the CMake package, which picks the import library
# that the user's toolchain links, LICENSE, README.md, CHANGELOG.md, the guides
# (docs/), the example projects (examples/) and the HTML reference (html/).
# The DLLs and the reference host's archive ship without debug information,
# but for the checked DLL's, beside it in bin/checked/qorbasic.debug.
set(CPACK_GENERATOR ZIP)
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_PACKAGE_FILE_NAME qorbasic-${PROJECT_VERSION}-win64)
include(CPack)
