# SPDX-License-Identifier: MIT
# Builds the Windows ZIP from CPACK_CONFIG in WORK with CPACK and fails
# unless it holds the DLL, the checked DLL in a directory of its own, both
# import libraries, the headers, the CMake package, LICENSE, README.md and
# CHANGELOG.md, and unless the DLLs and the static library in it, read with
# OBJDUMP, have no debug section; the checked DLL's debug information is
# beside it, in bin/checked/qorbasic.debug, which its .gnu_debuglink names.
# Prints what it holds.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
file(REMOVE_RECURSE ${WORK})
read_output(ignored ${CPACK} --config ${CPACK_CONFIG} -B ${WORK})
file(GLOB zips ${WORK}/*.zip)
list(LENGTH zips count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "expected one ZIP in ${WORK}, found: ${zips}")
endif()
read_output(listing ${CMAKE_COMMAND} -E tar tf ${zips})
get_filename_component(top ${zips} NAME_WLE)
set(required
  LICENSE README.md CHANGELOG.md bin/qorbasic.dll bin/checked/qorbasic.dll bin/checked/qorbasic.debug
  lib/qorbasic.lib lib/libqorbasic.dll.a
  include/qorbasic.h include/qorbasic_host_codes.h include/qorbasic_host.hpp
  include/qorbasic_fault_kinds.def
  lib/cmake/QorBasic/QorBasicConfig.cmake lib/cmake/QorBasic/QorBasicConfigVersion.cmake
  lib/cmake/QorBasic/QorBasicTargets.cmake lib/cmake/QorBasic/QorBasicTestingTargets.cmake)
set(missing "")
foreach(entry IN LISTS required)
  string(FIND "\n${listing}" "\n${top}/${entry}\n" at)
  if(at EQUAL -1)
    list(APPEND missing ${entry})
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${zips} lacks ${missing}; it holds:\n${listing}")
endif()

file(MAKE_DIRECTORY ${WORK}/unpacked)
read_output(ignored ${CMAKE_COMMAND} -E chdir ${WORK}/unpacked ${CMAKE_COMMAND} -E tar xf ${zips})
foreach(binary IN ITEMS bin/qorbasic.dll bin/checked/qorbasic.dll lib/libqorbasic_host.a)
  read_output(headers ${OBJDUMP} -h ${WORK}/unpacked/${top}/${binary})
  string(REGEX MATCHALL "\\.debug_[a-z_]+" debug_sections "${headers}")
  if(debug_sections)
    list(REMOVE_DUPLICATES debug_sections)
    message(FATAL_ERROR "${binary} in the ZIP keeps debug sections: ${debug_sections}")
  endif()
endforeach()

# The checked DLL's debug information: its functions' lines, in the file
# its debug link names.
set(checked_dll ${WORK}/unpacked/${top}/bin/checked/qorbasic.dll)
read_output(link ${OBJDUMP} -s -j .gnu_debuglink ${checked_dll})
if(NOT link MATCHES "qorbasic\\.debu")
  message(FATAL_ERROR "bin/checked/qorbasic.dll has no debug link to qorbasic.debug:\n${link}")
endif()
read_output(headers ${OBJDUMP} -h ${WORK}/unpacked/${top}/bin/checked/qorbasic.debug)
foreach(section IN ITEMS .debug_info .debug_line)
  string(FIND "${headers}" " ${section} " at)
  if(at EQUAL -1)
    message(FATAL_ERROR "bin/checked/qorbasic.debug has no ${section}:\n${headers}")
  endif()
endforeach()

get_filename_component(name ${zips} NAME)
message(STATUS "${name}:\n${listing}")
