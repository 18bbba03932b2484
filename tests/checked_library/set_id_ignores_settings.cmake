# SPDX-License-Identifier: MIT
# A set-user-ID host ignores the checked library's settings: HOST (a host
# that takes the library's path and a plug-in's), run as an unprivileged
# user through SETPRIV with LIBRARY and the faulty PLUGIN, is told to stop
# at the first fault and to write the report to a file. The same host
# without the set-user-ID bit stops there and writes the file; its set-ID
# copy in WORK runs to the end and reports to standard error. Says skipped
# where it cannot make a set-user-ID program (not root, or WORK on a
# file system that ignores the bit). The set-ID copies are removed before
# it ends, whatever the outcome: a set-ID host that loads what it is told
# must not stay behind.
find_program(id_program id REQUIRED)
find_program(env_program env REQUIRED)
execute_process(COMMAND ${id_program} -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT user STREQUAL "0")
  message("skipped: only root can make the set-user-ID copy of the host")
  return()
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(CHMOD ${WORK} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
  GROUP_WRITE GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
set(set_id OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE
  SETUID)
set(unprivileged ${SETPRIV} --reuid=65534 --regid=65534 --clear-groups)

# Whether the bit takes effect here at all: a set-ID copy of id says so.
file(COPY_FILE ${id_program} ${WORK}/id)
file(CHMOD ${WORK}/id PERMISSIONS ${set_id})
execute_process(COMMAND ${unprivileged} ${WORK}/id OUTPUT_VARIABLE ids)
file(REMOVE ${WORK}/id)
if(NOT ids MATCHES "euid=0")
  message("skipped: ${WORK} ignores the set-user-ID bit (${ids})")
  return()
endif()

file(COPY_FILE ${HOST} ${WORK}/set_id_host)
file(CHMOD ${WORK}/set_id_host PERMISSIONS ${set_id})
set(report ${WORK}/report.txt)
set(failure "")
foreach(host IN ITEMS ${HOST} ${WORK}/set_id_host)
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
file(REMOVE ${WORK}/set_id_host)
if(failure)
  message(FATAL_ERROR "${failure}")
endif()
