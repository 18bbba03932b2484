# SPDX-License-Identifier: MIT
# Runs a host with the checked library and checks what the checked library
# wrote. Prints what the host printed.
# COMMAND: the host and its arguments. EMULATOR: what runs it, if anything.
# ENVIRONMENT: VARIABLE=VALUE settings for the run.
# STATUS: the exit status expected; "aborted" for a stop by abort(), which
#   is ABORTED_STATUS where a signal does not show.
# REPORT: the file the checked library is told to write (removed first),
#   read in place of standard error.
# EXPECT: lines (or parts of lines) the reports must hold, in that order.
# REJECT: text they must not hold.
# LINK: a symbolic link and the file it is made to name, empty, before the
#   run; the file must stay empty.
if(REPORT)
  file(REMOVE ${REPORT})
endif()
if(LINK)
  list(GET LINK 0 link)
  list(GET LINK 1 linked)
  file(REMOVE ${link})
  file(WRITE ${linked} "")
  file(CREATE_LINK ${linked} ${link} SYMBOLIC)
endif()
set(command ${EMULATOR} ${COMMAND})
if(STATUS STREQUAL "aborted" AND NOT ABORTED_STATUS)
  # No core file is left behind for the stop.
  set(command sh -c "ulimit -c 0 && exec \"$@\"" sh ${command})
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${ENVIRONMENT} ${command}
  OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
message(STATUS "standard output:\n${printed}standard error:\n${errors}")
set(expected_status ${STATUS})
if(STATUS STREQUAL "aborted")
  set(expected_status "Subprocess aborted")
  if(ABORTED_STATUS)
    set(expected_status ${ABORTED_STATUS})
  endif()
endif()
if(NOT status STREQUAL expected_status)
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
set(rest "${reports}")
foreach(line IN LISTS EXPECT)
  string(FIND "${rest}" "${line}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the reports lack \"${line}\" (after the lines before it)")
  endif()
  string(LENGTH "${line}" length)
  math(EXPR after "${at} + ${length}")
  string(SUBSTRING "${rest}" ${after} -1 rest)
endforeach()
foreach(text IN LISTS REJECT)
  string(FIND "${reports}" "${text}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the reports hold \"${text}\"")
  endif()
endforeach()
