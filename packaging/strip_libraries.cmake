# SPDX-License-Identifier: MIT
# Run by CPack on the staged files of each package before it packs them,
# with CPACK_QORBASIC_OBJCOPY, as Debian's own packages are stripped:
# - a static library loses its debug information and compiler notes;
# - a shared library loses its compiler notes; its debug information is
#   CPack's to move into the Debian -dbgsym package;
# - a DLL loses its debug information, which no package ships;
# - the checked library (in a qorbasic/checked directory) is stripped whole,
#   as Debian strips a shared library, its debug information kept first for
#   the -dbgsym package beside the library's: in
#   CPACK_TOPLEVEL_DIRECTORY/checked_debug, at
#   usr/lib/debug/.build-id/XX/YYYY.debug as its build ID names it, which
#   packaging/debian/finish_packages.cmake adds to that package;
# - the checked DLL (bin/checked/qorbasic.dll) keeps its debug information
#   beside it, in qorbasic.debug, which its .gnu_debuglink names, so that a
#   debugger stopped in it shows its frames.
# Import libraries (*.dll.a) and links are left as they are.
file(GLOB_RECURSE files LIST_DIRECTORIES false ${CPACK_TEMPORARY_DIRECTORY}/*.a
  ${CPACK_TEMPORARY_DIRECTORY}/*.so.* ${CPACK_TEMPORARY_DIRECTORY}/*.dll)
foreach(file IN LISTS files)
  if(IS_SYMLINK ${file} OR file MATCHES "\\.dll\\.a$")
    continue()
  endif()
  set(options --remove-section=.comment)
  if(file MATCHES "/checked/qorbasic\\.dll$")
    get_filename_component(folder ${file} DIRECTORY)
    execute_process(COMMAND ${CPACK_QORBASIC_OBJCOPY} --only-keep-debug ${file}
      ${folder}/qorbasic.debug COMMAND_ERROR_IS_FATAL ANY)
    list(APPEND options --strip-debug --add-gnu-debuglink=${folder}/qorbasic.debug)
  elseif(file MATCHES "\\.(a|dll)$")
    list(APPEND options --strip-debug --enable-deterministic-archives)
  elseif(file MATCHES "/qorbasic/checked/[^/]+$")
    # The build ID: the note's payload, after its three sizes and "GNU\0".
    set(note ${CPACK_TOPLEVEL_DIRECTORY}/checked_build_id)
    execute_process(COMMAND ${CPACK_QORBASIC_OBJCOPY} --dump-section .note.gnu.build-id=${note}
      ${file} ${CPACK_TOPLEVEL_DIRECTORY}/checked_scratch COMMAND_ERROR_IS_FATAL ANY)
    file(READ ${note} id HEX OFFSET 16)
    string(SUBSTRING ${id} 0 2 id_folder)
    string(SUBSTRING ${id} 2 -1 id_file)
    set(debug_folder ${CPACK_TOPLEVEL_DIRECTORY}/checked_debug/usr/lib/debug/.build-id/${id_folder})
    file(REMOVE_RECURSE ${CPACK_TOPLEVEL_DIRECTORY}/checked_debug)
    file(MAKE_DIRECTORY ${debug_folder})
    execute_process(COMMAND ${CPACK_QORBASIC_OBJCOPY} --only-keep-debug --compress-debug-sections
      ${file} ${debug_folder}/${id_file}.debug COMMAND_ERROR_IS_FATAL ANY)
    file(WRITE ${CPACK_TOPLEVEL_DIRECTORY}/checked_debug/build_id ${id})
    file(REMOVE ${note} ${CPACK_TOPLEVEL_DIRECTORY}/checked_scratch)
    list(APPEND options --strip-unneeded)
  endif()
  execute_process(COMMAND ${CPACK_QORBASIC_OBJCOPY} ${options} ${file} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
