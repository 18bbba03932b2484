# SPDX-License-Identifier: MIT
# Runs DRIVER on the forwarding and the null path and prints the instructions
# each export executes per call (its own, not the host's), counted either by
# callgrind (VALGRIND, CALLGRIND_ANNOTATE) or, for a cross-built DRIVER, by
# the qemu user-mode EMULATOR that runs it (with NM, to find each export in
# LIBRARY). With CHECK set, fails when an export exceeds its ceiling in
# CEILINGS_FILE on either path or was not seen at all.
include(${CMAKE_CURRENT_LIST_DIR}/../read_output.cmake)
set(calls 1000)
file(MAKE_DIRECTORY ${WORK})

# Sets count_<path>_<export> from callgrind's per-function totals.
function(count_with_callgrind path)
  set(out ${WORK}/callgrind.${path})
  execute_process(
    COMMAND ${VALGRIND} --tool=callgrind --callgrind-out-file=${out} ${DRIVER} ${path} ${calls}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE log)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "callgrind failed on the ${path} path:\n${log}")
  endif()
  read_output(annotated ${CALLGRIND_ANNOTATE} --threshold=100 ${out})
  string(REPLACE "\n" ";" lines "${annotated}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *([0-9,]+) .*[:]((Qor|SetUp)[A-Za-z]+) \\[")
      string(REPLACE "," "" total "${CMAKE_MATCH_1}")
      math(EXPR per_call "${total} / ${calls}")
      set(count_${path}_${CMAKE_MATCH_2} ${per_call} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

# Sets count_<path>_<export> from qemu's log of executed instructions: with
# one instruction per translation block and no chaining between blocks,
# qemu logs every instruction it runs, and -dfilter keeps those inside one
# export. The library's load address comes from the dynamic loader's own
# report of a first run (qemu places it the same way every run).
function(count_with_qemu path)
  execute_process(COMMAND ${EMULATOR} -E LD_DEBUG=files ${DRIVER} ${path} 1
    OUTPUT_QUIET ERROR_VARIABLE loading)
  get_filename_component(library_name ${LIBRARY} NAME_WE)
  if(NOT loading MATCHES "file=${library_name}[^\n]*generating link map\n[^\n]*base: 0x([0-9a-f]+)")
    message(FATAL_ERROR "the dynamic loader did not report where it loaded ${library_name}:\n${loading}")
  endif()
  set(base 0x${CMAKE_MATCH_1})
  # qemu 8.1 renamed -singlestep.
  read_output(help ${EMULATOR} -h)
  set(one_instruction_per_block -singlestep)
  if(help MATCHES "-one-insn-per-tb")
    set(one_instruction_per_block -one-insn-per-tb)
  endif()
  read_output(symbols ${NM} -D -S --defined-only ${LIBRARY})
  string(REGEX MATCHALL "[0-9a-f]+ [0-9a-f]+ T (Qor|SetUp)[A-Za-z]+" exports "${symbols}")
  foreach(export IN LISTS exports)
    string(REPLACE " " ";" fields "${export}")
    list(GET fields 0 offset)
    list(GET fields 1 size)
    list(GET fields 3 name)
    math(EXPR start "${base} + 0x${offset}" OUTPUT_FORMAT HEXADECIMAL)
    set(log ${WORK}/qemu.${path}.${name})
    file(REMOVE ${log})
    read_output(ignored ${EMULATOR} ${one_instruction_per_block} -d exec,nochain -dfilter ${start}+0x${size}
      -D ${log} ${DRIVER} ${path} ${calls})
    set(executed "")
    if(EXISTS ${log})
      file(STRINGS ${log} executed REGEX "^Trace ")
    endif()
    list(LENGTH executed total)
    if(total GREATER 0)
      math(EXPR per_call "${total} / ${calls}")
      set(count_${path}_${name} ${per_call} PARENT_SCOPE)
    endif()
  endforeach()
endfunction()

set(table "")
foreach(path IN ITEMS forward null)
  if(EMULATOR)
    count_with_qemu(${path})
  else()
    count_with_callgrind(${path})
  endif()
endforeach()

file(STRINGS ${CEILINGS_FILE} entries REGEX "^[A-Za-z]")
set(failures "")
message(STATUS "instructions per call     forward  null  ceiling")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE " +" ";" fields "${entry}")
  list(GET fields 0 name)
  list(GET fields 1 ceiling)
  set(row "")
  foreach(path IN ITEMS forward null)
    if(NOT DEFINED count_${path}_${name})
      list(APPEND failures "${name} was not seen on the ${path} path")
      set(count_${path}_${name} "?")
    elseif(count_${path}_${name} GREATER ceiling)
      list(APPEND failures "${name}: ${count_${path}_${name}} instructions on the ${path} path, ceiling ${ceiling}")
    endif()
  endforeach()
  string(LENGTH "${name}" length)
  math(EXPR pad "26 - ${length}")
  string(REPEAT " " ${pad} spaces)
  message(STATUS "${name}${spaces}${count_forward_${name}}\t ${count_null_${name}}\t${ceiling}")
endforeach()
if(CHECK AND failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "more work on a hot path:\n  ${text}")
endif()
