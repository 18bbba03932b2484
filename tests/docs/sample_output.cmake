# SPDX-License-Identifier: MIT
# Fails unless the test program PROGRAM, built from a page's block, fails as
# the page shows: its output, but for GoogleTest's own lines ("[ RUN ]" and
# the like), blank lines and a line's trailing blanks, is EXPECTED's
# text, the block below it on the page. The block's file is named SHOWN on
# the page: its path in the output is written so. Its line numbers are the
# block's own, so the page shows the lines the reader sees, and they are
# compared. What differs from build to build is not: of a call site, only
# FILE:LINE is ("in FUNCTION (MODULE+0xOFFSET)" after it is dropped, and the
# outer frames, "called from", which inlining changes), an address reads
# 0xADDRESS, and the program's path reads ./ and the block's name without its
# extension.
# cmake -DPROGRAM=<program> -DSOURCE=<the block's file> -DSHOWN=<its name on the page>
#   -DEXPECTED=<the expected output> [-DEMULATOR=<command>] -P sample_output.cmake
execute_process(COMMAND ${EMULATOR} ${PROGRAM} --gtest_brief=1 --gtest_color=no
  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} passed; the page shows it failing:\n${output}")
endif()

# The text as it is compared: one line a list entry, without the lines above.
function(comparable text out)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE ";" "{semicolon}" text "${text}")
  string(REPLACE "[" "{open}" text "${text}")
  string(REPLACE "]" "{close}" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(kept "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "[ \t]+$" "" line "${line}")
    string(REGEX REPLACE " in [^ ].*\\+0x[0-9a-f]+\\)" "" line "${line}")
    string(REGEX REPLACE "0x[0-9a-f]+" "0xADDRESS" line "${line}")
    if(line STREQUAL "" OR line MATCHES "^{open}" OR line MATCHES "^ *[0-9]+ FAILED TESTS?$"
        OR line MATCHES "^Running main\\(\\) from " OR line MATCHES "^ +called from ")
      continue()
    endif()
    list(APPEND kept "${line}")
  endforeach()
  set(${out} "${kept}" PARENT_SCOPE)
endfunction()

get_filename_component(source_name ${SOURCE} NAME)
# The program as a reader runs it, from its folder: the block's name without its extension.
get_filename_component(shown_program ${SHOWN} NAME_WE)
string(REPLACE "${PROGRAM}" "./${shown_program}" output "${output}")
string(REPLACE "${SOURCE}" "${SHOWN}" output "${output}")
string(REPLACE "${source_name}" "${SHOWN}" output "${output}")
file(READ ${EXPECTED} expected)
comparable("${output}" actual_lines)
comparable("${expected}" expected_lines)
if(NOT actual_lines STREQUAL expected_lines)
  list(JOIN actual_lines "\n" actual_text)
  string(REPLACE "{open}" "[" actual_text "${actual_text}")
  string(REPLACE "{close}" "]" actual_text "${actual_text}")
  string(REPLACE "{semicolon}" ";" actual_text "${actual_text}")
  message("${output}")
  message(FATAL_ERROR "the output above is not the page's sample; as compared, it reads:\n"
    "${actual_text}")
endif()
list(LENGTH expected_lines count)
message(STATUS "the program fails as the page shows, all ${count} lines")
