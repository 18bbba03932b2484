# SPDX-License-Identifier: MIT
# Runs the demo with each command line a user may mistype or ask for help
# with, and with libraries it cannot load or plug-ins that fail, and checks
# its exit status and what it prints on each stream.
#   DEMO: the demo program; EMULATOR: what runs it, if anything;
#   VERSION: QorBasic's version; LIBRARY: libqorbasic; GOOD: the greeting
#   plug-in; LEAKING: a plug-in that reports nothing unexpected and leaks.
string(REPLACE "." "\\." version "${VERSION}")
set(usage "^usage: qorbasic_demo LIBQORBASIC PLUGIN\n.*--version.*\nExit status: .*\n$")
# One case a line: arguments ("," between them, "-" for none), the exit
# status, and the patterns stdout and stderr must match.
set(cases
  "--help|0|${usage}|^$"
  "-h|0|${usage}|^$"
  "--version|0|^qorbasic_demo \\(QorBasic\\) ${version}\n$|^$"
  "a.so,--version|0|^qorbasic_demo \\(QorBasic\\) ${version}\n$|^$"
  "--frobnicate|2|^$|^qorbasic_demo: unknown option '--frobnicate' \\(try --help\\)\n$"
  "a.so,b.so,-v|2|^$|^qorbasic_demo: unknown option '-v' \\(try --help\\)\n$"
  "-|2|^$|^qorbasic_demo: expected the two paths LIBQORBASIC and PLUGIN, got 0 \\(try --help\\)\n$"
  "a.so|2|^$|^qorbasic_demo: expected the two paths LIBQORBASIC and PLUGIN, got 1 \\(try --help\\)\n$"
  "a.so,b.so,c.so|2|^$|^qorbasic_demo: expected the two paths LIBQORBASIC and PLUGIN, got 3 \\(try --help\\)\n$"
  "${LIBRARY},${GOOD}|0|demo     0 unexpected results\n$|^$"
  "no-such-libqorbasic.so.1,${GOOD}|1|^$|^demo: cannot load no-such-libqorbasic.so.1: "
  "${LIBRARY},no-such-plugin.so|1|^demo     loaded .*\n$|^demo: cannot load no-such-plugin.so: "
  "${LIBRARY},${LEAKING}|1|demo     0 unexpected results\n$|."
)
set(failures "")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 arguments)
  list(GET fields 1 want_status)
  list(GET fields 2 want_out)
  list(GET fields 3 want_err)
  string(REPLACE "," ";" arguments "${arguments}")
  if(arguments STREQUAL "-")
    set(arguments "")
  endif()
  execute_process(COMMAND ${EMULATOR} ${DEMO} ${arguments}
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
  if(NOT status STREQUAL want_status OR NOT out MATCHES "${want_out}" OR
     NOT err MATCHES "${want_err}")
    string(APPEND failures "\nqorbasic_demo ${arguments}: exit ${status} (wanted ${want_status})\n"
      "stdout:\n${out}stderr:\n${err}")
  endif()
endforeach()
if(failures)
  message(FATAL_ERROR "the demo's command line:${failures}")
endif()
