# SPDX-License-Identifier: MIT
# Runs a host with the checked library and checks what the checked library
# wrote. Prints what the host printed.
# COMMAND: the host and its arguments. EMULATOR: what runs it, if anything.
# ENVIRONMENT: VARIABLE=VALUE settings for the run.
# STATUS: the exit status expected; "aborted" for a stop by abort(), which
#   is ABORTED_STATUS where a signal does not show; "fault" for an end by
#   SIGSEGV or SIGBUS, or by a sanitizer's handler of them (any status but
#   0, an abort included).
# REPORT: the file the checked library is told to write (removed first),
#   read in place of standard error.
# REPORT_BEFORE: a line the REPORT file holds before the run, as an earlier
#   run would leave it.
# EXPECT: lines (or parts of lines) the reports must hold, in that order.
# REJECT: text they must not hold.
# OUTPUT_EXPECT: lines (or parts of lines) standard output must hold, in
#   that order.
# LINK: a symbolic link and the file it is made to name, empty, before the
#   run; the file must stay empty.
if(REPORT)
  file(REMOVE ${REPORT})
  if(DEFINED REPORT_BEFORE)
    file(WRITE ${REPORT} "${REPORT_BEFORE}\n")
  endif()
endif()
if(LINK)
  list(GET LINK 0 link)
  list(GET LINK 1 linked)
  file(REMOVE ${link})
  file(WRITE ${linked} "")
  file(CREATE_LINK ${linked} ${link} SYMBOLIC)
endif()
# env and sh hand the host's end on as it is, a signal included.
find_program(env_program env REQUIRED)
set(command ${env_program} ${ENVIRONMENT} ${EMULATOR} ${COMMAND})
if((STATUS STREQUAL "aborted" AND NOT ABORTED_STATUS) OR STATUS STREQUAL "fault")
  # No core file is left behind for the stop.
  set(command sh -c "ulimit -c 0 && exec \"$@\"" sh ${command})
endif()
execute_process(COMMAND ${command}
  OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
message(STATUS "standard output:\n${printed}standard error:\n${errors}")
set(expected_status ${STATUS})
if(STATUS STREQUAL "aborted")
  set(expected_status "Subprocess aborted")
  if(ABORTED_STATUS)
    set(expected_status ${ABORTED_STATUS})
  endif()
endif()
if(STATUS STREQUAL "fault")
  if(status STREQUAL "0")
    message(FATAL_ERROR "expected an end by SIGSEGV or SIGBUS, got ${status}")
  endif()
elseif(NOT status STREQUAL expected_status)
  message(FATAL_ERROR "expected exit status ${expected_status}, got ${status}")
endif()
if(LINK)
  file(SIZE ${linked} size)
  if(NOT size EQUAL 0)
    message(FATAL_ERROR "the run wrote through the symbolic link ${link} into ${linked}")
  endif()
endif()
set(reports "${errors}")
if(REPORT)
  if(NOT EXISTS ${REPORT})
    message(FATAL_ERROR "no report file ${REPORT}")
  endif()
  file(READ ${REPORT} reports)
  message(STATUS "${REPORT}:\n${reports}")
endif()
string(REPLACE "\r\n" "\n" reports "${reports}")
# Fails unless `text`, called `what`, holds each of the lines in order.
function(expect_in_order what text)
  set(rest "${text}")
  foreach(line IN LISTS ARGN)
    string(FIND "${rest}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${what} lack \"${line}\" (after the lines before it)")
    endif()
    string(LENGTH "${line}" length)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${rest}" ${after} -1 rest)
  endforeach()
endfunction()
expect_in_order("the reports" "${reports}" ${EXPECT})
expect_in_order("standard output" "${printed}" ${OUTPUT_EXPECT})
foreach(text IN LISTS REJECT)
  string(FIND "${reports}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the reports hold \"${text}\"")
  endif()
endforeach()
