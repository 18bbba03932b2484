# SPDX-License-Identifier: MIT
# Runs a host with the checked library once for each report format and
# checks the reports as data against the text: every JSON document parses,
# carries the text's faults (the same IDs, words and sites) and its version;
# the SARIF log passes the SARIF Multitool's validation, has a result for
# each fault at the plug-in's file, relative to the source root, and a log
# broken on purpose fails that validation.
# COMMAND: the host and its arguments. EMULATOR: what runs it, if anything.
# ENVIRONMENT: VARIABLE=VALUE settings for every run. WORK: a scratch
# folder. ROOT: the source root for SARIF. PLUGIN_FILE: the file, relative
# to ROOT, that each located result names. MULTITOOL: the validator.
find_program(env_program env REQUIRED)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# Runs the host with the reports in FORMAT into OUTPUT's file; sets OUTPUT
# to what it wrote.
function(run_in format output)
  set(file ${WORK}/report.${format})
  execute_process(COMMAND ${env_program} ${ENVIRONMENT} QORBASIC_CHECK_FORMAT=${format}
      QORBASIC_CHECK_REPORT=${file} QORBASIC_CHECK_SOURCE_ROOT=${ROOT} ${EMULATOR} ${COMMAND}
    OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
  message(STATUS "${format}: status ${status}\n${printed}${errors}")
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "the ${format} run wrote no report")
  endif()
  file(READ ${file} written)
  string(REPLACE "\r\n" "\n" written "${written}")
  set(${output} "${written}" PARENT_SCOPE)
endfunction()

# The addresses of blocks differ from run to run.
function(without_addresses text output)
  string(REGEX REPLACE " of (0x)?[0-9a-fA-F]+," " of ?," text "${text}")
  set(${output} "${text}" PARENT_SCOPE)
endfunction()

run_in(text text)
without_addresses("${text}" text)
run_in(json json)
string(REGEX MATCHALL "[^\n]+" documents "${json}")
list(LENGTH documents document_count)
string(REGEX MATCHALL "the checked table's report " text_reports "${text}")
list(LENGTH text_reports text_count)
if(NOT document_count EQUAL text_count OR document_count EQUAL 0)
  message(FATAL_ERROR "${document_count} JSON documents for ${text_count} text reports")
endif()

# The lines of the text's details: one for each fault it names.
string(REGEX MATCHALL "\n  (leak|suite held|double free|resize after free|wrong heap|unknown block|unknown handle|release without acquire|guard fault): [^\n]*"
  text_faults "${text}")
list(LENGTH text_faults text_fault_count)
set(json_fault_count 0)
set(ids "")
foreach(document IN LISTS documents)
  string(JSON format GET "${document}" format)
  string(JSON version GET "${document}" version)
  if(NOT format STREQUAL "qorbasic-report" OR NOT version MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "a document of format \"${format}\", version \"${version}\"")
  endif()
  string(JSON faults LENGTH "${document}" faults)
  math(EXPR json_fault_count "${json_fault_count} + ${faults}")
  if(faults EQUAL 0)
    continue()
  endif()
  math(EXPR last "${faults} - 1")
  foreach(index RANGE ${last})
    string(JSON id GET "${document}" faults ${index} id)
    string(JSON words GET "${document}" faults ${index} message)
    list(APPEND ids ${id})
    without_addresses("${words}" words)
    string(FIND "${text}" "${words}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "the text has no fault \"${words}\" (${id})")
    endif()
    string(JSON site_type TYPE "${document}" faults ${index} site)
    if(site_type STREQUAL "OBJECT")
      string(JSON module GET "${document}" faults ${index} site module)
      string(JSON offset GET "${document}" faults ${index} site offset)
      get_filename_component(module_name "${module}" NAME)
      string(FIND "${text}" "${module_name}+${offset}" at)
      if(NOT offset MATCHES "^0x[0-9a-f]+$" OR at EQUAL -1)
        message(FATAL_ERROR "the text has no site ${module_name}+${offset} (${id})")
      endif()
      string(JSON file_type TYPE "${document}" faults ${index} site file)
      if(file_type STREQUAL "STRING")
        string(JSON file GET "${document}" faults ${index} site file)
        string(JSON line GET "${document}" faults ${index} site line)
        string(FIND "${text}" "${file}:${line} " at)
        if(at EQUAL -1)
          message(FATAL_ERROR "the text has no site ${file}:${line} (${id})")
        endif()
      endif()
    endif()
  endforeach()
endforeach()
if(NOT json_fault_count EQUAL text_fault_count OR json_fault_count EQUAL 0)
  message(FATAL_ERROR "the JSON has ${json_fault_count} faults, the text ${text_fault_count}")
endif()
list(REMOVE_DUPLICATES ids)
message(STATUS "the JSON carries the text's ${json_fault_count} faults: ${ids}")

# The SARIF log: valid, a result for each fault.
run_in(sarif sarif)
set(log ${WORK}/report.sarif)
function(validate file output)
  execute_process(COMMAND ${MULTITOOL} validate ${file}
    OUTPUT_VARIABLE said ERROR_VARIABLE errors RESULT_VARIABLE status)
  set(${output} "${said}${errors}" PARENT_SCOPE)
endfunction()
validate(${log} said)
message(STATUS "the SARIF Multitool's validation:\n${said}")
if(NOT said MATCHES "Analysis completed successfully" OR said MATCHES ": error ")
  message(FATAL_ERROR "the SARIF log does not validate")
endif()
string(JSON version GET "${sarif}" version)
string(JSON results LENGTH "${sarif}" runs 0 results)
if(NOT version STREQUAL "2.1.0" OR NOT results EQUAL json_fault_count)
  message(FATAL_ERROR "SARIF ${version} with ${results} results for ${json_fault_count} faults")
endif()
math(EXPR last "${results} - 1")
set(located 0)
foreach(index RANGE ${last})
  string(JSON rule GET "${sarif}" runs 0 results ${index} ruleId)
  list(FIND ids ${rule} known)
  if(known EQUAL -1)
    message(FATAL_ERROR "a SARIF result of rule ${rule}, which the JSON has not")
  endif()
  string(JSON uri ERROR_VARIABLE none GET "${sarif}"
    runs 0 results ${index} locations 0 physicalLocation artifactLocation uri)
  if(uri STREQUAL PLUGIN_FILE)
    math(EXPR located "${located} + 1")
  endif()
endforeach()
if(PLUGIN_FILE AND NOT located EQUAL results)
  message(FATAL_ERROR "${located} of ${results} results are located at ${PLUGIN_FILE}")
endif()

# The must-fail case: the same log with its results' messages taken out is
# no valid SARIF, and the validator must say so.
string(REGEX REPLACE "\"message\":{\"text\":\"[^\"]*\"}," "" broken "${sarif}")
file(WRITE ${WORK}/broken.sarif "${broken}")
validate(${WORK}/broken.sarif said)
if(NOT said MATCHES ": error ")
  message(FATAL_ERROR "the validator passed a log without messages:\n${said}")
endif()
message(STATUS "the SARIF log validates, and one without messages does not")
