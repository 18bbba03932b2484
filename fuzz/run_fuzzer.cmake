# SPDX-License-Identifier: MIT
# Runs the libFuzzer program FUZZER from the committed corpus CORPUS for
# QORBASIC_FUZZ_SECONDS seconds (from the environment; 60 where unset), with
# new inputs and any finding kept in a fresh WORK directory. Prints the run's
# final statistics; on a finding, fails and prints the end of its log.
set(seconds 60)
if(DEFINED ENV{QORBASIC_FUZZ_SECONDS})
  set(seconds $ENV{QORBASIC_FUZZ_SECONDS})
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${seconds} -print_final_stats=1
    -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus ${CORPUS}
  ERROR_FILE ${WORK}/log
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(READ ${WORK}/log log)
  string(LENGTH "${log}" length)
  set(start 0)
  if(length GREATER 6000)
    math(EXPR start "${length} - 6000")
  endif()
  string(SUBSTRING "${log}" ${start} -1 tail)
  message(FATAL_ERROR "${FUZZER} found a fault (its input is in ${WORK}/artifacts); its log ends:\n${tail}")
endif()
file(STRINGS ${WORK}/log stats REGEX "^stat::(number_of_executed_units|average_exec_per_sec)")
get_filename_component(fuzzer_name ${FUZZER} NAME)
foreach(line IN LISTS stats)
  message(STATUS "${fuzzer_name} ${line}")
endforeach()
