# SPDX-License-Identifier: MIT
# A set-user-ID host ignores the checked library's settings: HOST (a host
# that takes the library's path and a plug-in's), run as an unprivileged
# user through SETPRIV with LIBRARY and the faulty PLUGIN, is told to stop
# at the first fault and to write the report to a file. The same host
# without the set-user-ID bit stops there and writes the file; its set-ID
# copy runs to the end and reports to standard error. The three files run
# from a folder of the test's own in the system's temporary folder, which
# the unprivileged user can enter wherever the build tree lies. Says skipped
# where it cannot make a set-user-ID program (not root, or a file system
# that ignores the bit) or the unprivileged user cannot reach that folder.
# The folder, with the set-ID copies, is removed before it ends, whatever
# the outcome: a set-ID host that loads what it is told must not stay
# behind.
find_program(id_program id REQUIRED)
find_program(env_program env REQUIRED)
execute_process(COMMAND ${id_program} -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT user STREQUAL "0")
  message("skipped: only root can make the set-user-ID copy of the host")
  return()
endif()
find_program(mktemp_program mktemp REQUIRED)
execute_process(COMMAND ${mktemp_program} -d -t qorbasic-set-id.XXXXXX
  OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "mktemp -d could not make a folder: ${status}")
endif()
set(reachable OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
  WORLD_EXECUTE)
file(CHMOD ${work} DIRECTORY_PERMISSIONS ${reachable})
# The report is written by the unprivileged user, into a folder of its own.
file(MAKE_DIRECTORY ${work}/reports)
file(CHMOD ${work}/reports DIRECTORY_PERMISSIONS ${reachable} GROUP_WRITE WORLD_WRITE)
set(set_id OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  SETUID)
set(unprivileged ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups)
foreach(file IN ITEMS HOST LIBRARY PLUGIN)
  get_filename_component(name ${${file}} NAME)
  file(COPY_FILE ${${file}} ${work}/${name})
  file(CHMOD ${work}/${name} PERMISSIONS ${reachable})
  set(${file} ${work}/${name})
endforeach()
execute_process(COMMAND ${unprivileged} test -r ${LIBRARY} -a -w ${work}/reports
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE_RECURSE ${work})
  message("skipped: the unprivileged user cannot reach ${work}, made by mktemp -d")
  return()
endif()

# Whether the bit takes effect here at all: a set-ID copy of id says so.
file(COPY_FILE ${id_program} ${work}/id)
file(CHMOD ${work}/id PERMISSIONS ${set_id})
execute_process(COMMAND ${unprivileged} ${work}/id OUTPUT_VARIABLE ids)
file(REMOVE ${work}/id)
if(NOT ids MATCHES "euid=0")
  file(REMOVE_RECURSE ${work})
  message("skipped: ${work} ignores the set-user-ID bit (${ids})")
  return()
endif()

file(COPY_FILE ${HOST} ${work}/set_id_host)
file(CHMOD ${work}/set_id_host PERMISSIONS ${set_id})
set(report ${work}/reports/report.txt)
set(failure "")
foreach(host IN ITEMS ${HOST} ${work}/set_id_host)
  file(REMOVE ${report})
  execute_process(
    COMMAND sh -c "ulimit -c 0 && exec \"$@\"" sh ${env_program} QORBASIC_CHECK_REPORT=${report}
      QORBASIC_CHECK_STOP=1 ${unprivileged} ${host} ${LIBRARY} ${PLUGIN}
    OUTPUT_QUIET ERROR_VARIABLE errors RESULT_VARIABLE status)
  message(STATUS "${host}: ${status}\n${errors}")
  if(host STREQUAL HOST)
    if(NOT status STREQUAL "Subprocess aborted" OR NOT EXISTS ${report})
      set(failure "the host without the set-ID bit did not follow the settings (status ${status})")
      break()
    endif()
  elseif(status STREQUAL "Subprocess aborted" OR EXISTS ${report})
    set(failure "the set-ID host followed the settings (status ${status})")
  elseif(NOT errors MATCHES "the checked table's report at the end of the process:")
    set(failure "the set-ID host wrote no report to standard error")
  endif()
endforeach()
file(REMOVE_RECURSE ${work})
if(failure)
  message(FATAL_ERROR "${failure}")
endif()
