# SPDX-License-Identifier: MIT
# qorbasic_elf_library(TARGET VERSION_SCRIPT SCRIPT | EXPORTS NAME...): links
# the shared library TARGET the way libqorbasic is linked: only what the
# version script SCRIPT makes global visible, or only the NAMEs (an
# anonymous version script with local: *), full RELRO with immediate
# binding, a non-executable stack, no undefined symbols, nothing needed that
# is not used, and no shared libgcc.
function(qorbasic_elf_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION_SCRIPT" "EXPORTS")
  if(arg_VERSION_SCRIPT)
    set(script ${arg_VERSION_SCRIPT})
  else()
    list(JOIN arg_EXPORTS ";\n    " lines)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
    file(CONFIGURE OUTPUT ${script}
      CONTENT "{\n  global:\n    ${lines};\n  local: *;\n};\n")
  endif()
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE
    -Wl,--version-script=${script}
    -Wl,--as-needed
    -Wl,-z,relro,-z,now
    -Wl,-z,noexecstack
    -static-libgcc
  )
  # Under a sanitizer the runtime's symbols may come from the executable.
  if(QORBASIC_SANITIZER STREQUAL "")
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()
