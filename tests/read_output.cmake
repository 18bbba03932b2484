# SPDX-License-Identifier: MIT
# read_output(VAR COMMAND...): runs COMMAND and stores what it prints in VAR.
# A command that fails fails the check that ran it, saying which and why.
function(read_output output)
  execute_process(COMMAND ${ARGN}
    OUTPUT_VARIABLE text ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${status}): ${command}\n${text}${errors}")
  endif()
  set(${output} "${text}" PARENT_SCOPE)
endfunction()
