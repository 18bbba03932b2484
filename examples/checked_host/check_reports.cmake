# SPDX-License-Identifier: MIT
# Runs HOST with the plug-ins GOOD and FAULTY and checks each report: GOOD's
# clean, FAULTY's with every seeded fault refused and its leak seen. Prints
# what the host printed. EMULATOR: what runs HOST, if anything.
execute_process(COMMAND ${EMULATOR} ${HOST} ${GOOD} ${FAULTY}
  OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
message(STATUS "${printed}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "expected exit status 1 (one unclean report), got ${status}\n${errors}")
endif()
get_filename_component(faulty_name ${FAULTY} NAME)
string(FIND "${printed}" "== plug-in ${faulty_name}" faulty_start)
if(faulty_start EQUAL -1)
  message(FATAL_ERROR "no run of ${faulty_name}")
endif()
string(SUBSTRING "${printed}" 0 ${faulty_start} good_part)
string(SUBSTRING "${printed}" ${faulty_start} -1 faulty_part)

set(good_lines
  "checked  0 unexpected results"
  "host faults: none"
  "checked table report: clean")
set(faulty_lines
  "basic family: 1 blocks, 48 bytes live"
  "sub family: 0 blocks, 0 bytes live"
  "misuse: 1 release without acquire, 2 freed block, 1 unknown block, 1 wrong family\n"
  "host faults: none"
  "checked table report: LEAKS and MISUSE"
  "checked  5 unexpected results")
foreach(part IN ITEMS good faulty)
  foreach(line IN LISTS ${part}_lines)
    string(FIND "${${part}_part}" "${line}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the ${part} plug-in's run lacks \"${line}\"")
    endif()
  endforeach()
endforeach()
