# SPDX-License-Identifier: MIT
# Fails unless READER, run through EMULATOR, reads from the DLL LIBRARY a
# version resource whose file and product versions are VERSION, that names
# the DLL and the product, and carries the COPYRIGHT and LICENSE lines.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
read_output(resource ${EMULATOR} ${READER} ${LIBRARY})
string(REPLACE "\r" "" resource "${resource}")
set(expected
  "FILEVERSION: ${VERSION}.0" "PRODUCTVERSION: ${VERSION}.0" "FILETYPE: DLL"
  "FileVersion: ${VERSION}" "ProductVersion: ${VERSION}" "ProductName: QorBasic"
  "OriginalFilename: qorbasic.dll" "LegalCopyright: ${COPYRIGHT}" "License: ${LICENSE}")
set(missing "")
foreach(line IN LISTS expected)
  string(FIND "\n${resource}" "\n${line}\n" at)
  if(at EQUAL -1)
    list(APPEND missing "${line}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " text)
  message(FATAL_ERROR "the version resource of ${LIBRARY} lacks:\n  ${text}\nIt reads:\n${resource}")
endif()
message(STATUS "version resource:\n${resource}")
