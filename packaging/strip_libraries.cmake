# SPDX-License-Identifier: MIT
# Run by CPack on the staged files of each package before it packs them,
# with CPACK_QORBASIC_OBJCOPY, as Debian's own packages are stripped:
# - a static library loses its debug information and compiler notes;
# - a shared library loses its compiler notes; its debug information is
#   CPack's to move into the Debian -dbgsym package;
# - a DLL loses its debug information, which no package ships;
# - the checked library (in a qorbasic/checked directory) is stripped whole,
#   as Debian strips a shared library: its reports point at the plug-in's
#   code, which its own debug information does not describe.
# Import libraries (*.dll.a) and links are left as they are.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*.a
  ${CPACK_TEMPORARY_DIRECTORY}/*.so.* ${CPACK_TEMPORARY_DIRECTORY}/*.dll)
foreach(file IN LISTS files)
  if(IS_SYMLINK ${file} OR file MATCHES "\\.dll\\.a$")
    continue()
  endif()
  set(options --remove-section=.comment)
  if(file MATCHES "\\.(a|dll)$")
    list(APPEND options --strip-debug --enable-deterministic-archives)
  elseif(file MATCHES "/qorbasic/checked/[^/]+$")
    list(APPEND options --strip-unneeded)
  endif()
  execute_process(COMMAND ${CPACK_QORBASIC_OBJCOPY} ${options} ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
