# SPDX-License-Identifier: MIT
# Runs the report files' test program and reads what its kit wrote: the
# JSON names each failed test with its report, whose faults are at the C++
# plug-in's lines, and leaves the clean test out; the SARIF log passes the
# SARIF Multitool's validation with a result for each fault, at the
# plug-in's file relative to the source root and line, its message naming
# the test.
# PROGRAM: the test program. EMULATOR: what runs it. WORK: a scratch folder.
# ROOT: the source root. PLUGIN: the plug-in's source. READS_LINES: whether
# sites have lines. MULTITOOL: the validator.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${WORK}/faults.json ${WORK}/faults.sarif ${ROOT}
  OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
message(STATUS "the test program: status ${status}\n${printed}${errors}")
if(NOT status EQUAL 1)
  message(FATAL_ERROR "expected the test program to fail (status 1), got ${status}")
endif()

# The line of PLUGIN that ends in /* COMMENT */.
file(READ ${PLUGIN} plugin_text)
function(line_of comment output)
  string(FIND "${plugin_text}" "/* ${comment} */" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${PLUGIN} has no line that ends in /* ${comment} */")
  endif()
  string(SUBSTRING "${plugin_text}" 0 ${at} before)
  string(REGEX MATCHALL "\n" newlines "${before}")
  list(LENGTH newlines line)
  math(EXPR line "${line} + 1")
  set(${output} ${line} PARENT_SCOPE)
endfunction()
line_of(leaked leaked_line)
line_of("freed behind the owner" first_free_line)
line_of("the owner's free" second_free_line)

# Each failed test, its fault's ID, and the line it is blamed on.
set(expected
  "ReportFilesTest.ALeakOnAnErrorPath, with request|leak|${leaked_line}"
  "ReportFilesTest.AFreeBehindTheOwner|double-free|${second_free_line}")
file(READ ${WORK}/faults.json json)
string(JSON format GET "${json}" format)
string(JSON tests LENGTH "${json}" tests)
list(LENGTH expected wanted)
if(NOT format STREQUAL "qorbasic-test-reports" OR NOT tests EQUAL wanted)
  message(FATAL_ERROR "the JSON has ${tests} tests of format \"${format}\", not ${wanted}")
endif()
string(FIND "${json}" "ACleanTest" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "the JSON names the clean test")
endif()
get_filename_component(plugin_name ${PLUGIN} NAME)
math(EXPR last "${tests} - 1")
foreach(index RANGE ${last})
  list(GET expected ${index} row)
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 id)
  list(GET row 2 line)
  string(JSON test GET "${json}" tests ${index} test)
  string(JSON found GET "${json}" tests ${index} report faults 0 id)
  string(FIND "${test}" "${name}" at)
  if(NOT at EQUAL 0 OR NOT found STREQUAL id)
    message(FATAL_ERROR "test ${index} is \"${test}\" with a fault ${found}: not ${name}, ${id}")
  endif()
  if(READS_LINES)
    string(JSON file GET "${json}" tests ${index} report faults 0 site file)
    string(JSON site_line GET "${json}" tests ${index} report faults 0 site line)
    if(NOT file MATCHES "${plugin_name}$" OR NOT site_line EQUAL line)
      message(FATAL_ERROR "${test}'s ${id} is at ${file}:${site_line}, not ${plugin_name}:${line}")
    endif()
  endif()
endforeach()
if(READS_LINES)
  # The double free's first free is the plug-in's own.
  string(JSON role GET "${json}" tests 1 report faults 0 related 1 role)
  string(JSON freed GET "${json}" tests 1 report faults 0 related 1 site line)
  if(NOT role STREQUAL "firstFreed" OR NOT freed EQUAL first_free_line)
    message(FATAL_ERROR "the double free's ${role} is at line ${freed}, not ${first_free_line}")
  endif()
endif()
message(STATUS "the JSON names each failed test and its fault at the plug-in's line")

execute_process(COMMAND ${MULTITOOL} validate ${WORK}/faults.sarif
  OUTPUT_VARIABLE said ERROR_VARIABLE errors)
message(STATUS "the SARIF Multitool's validation:\n${said}${errors}")
if(NOT said MATCHES "Analysis completed successfully" OR said MATCHES ": error ")
  message(FATAL_ERROR "the SARIF log does not validate")
endif()
file(READ ${WORK}/faults.sarif sarif)
string(JSON results LENGTH "${sarif}" runs 0 results)
if(NOT results EQUAL tests)
  message(FATAL_ERROR "the SARIF log has ${results} results for ${tests} failed tests")
endif()
file(RELATIVE_PATH relative ${ROOT} ${PLUGIN})
foreach(index RANGE ${last})
  string(JSON text GET "${sarif}" runs 0 results ${index} message text)
  string(JSON test GET "${json}" tests ${index} test)
  string(FIND "${text}" "${test}: " at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "the SARIF result \"${text}\" does not name its test ${test}")
  endif()
  if(READS_LINES)
    string(JSON uri GET "${sarif}" runs 0 results ${index} locations 0 physicalLocation
      artifactLocation uri)
    string(JSON base GET "${sarif}" runs 0 results ${index} locations 0 physicalLocation
      artifactLocation uriBaseId)
    if(NOT base STREQUAL "SRCROOT" OR NOT uri STREQUAL relative)
      message(FATAL_ERROR "a SARIF result at ${base} ${uri}, not SRCROOT ${relative}")
    endif()
  endif()
endforeach()
message(STATUS "the SARIF log validates, a result for each failed test's fault")
