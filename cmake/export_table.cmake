# SPDX-License-Identifier: MIT
# Reads the export table (src/qorbasic.exports), the one place the exports
# are named. Included by the build and by the check scripts alike.
#
# qorbasic_read_export_table(FILE): sets, in the caller's scope, the lists
#   QORBASIC_EXPORT_NAMES     each export's name, in ordinal order
#   QORBASIC_EXPORT_ORDINALS  its ordinal (1, 2, ...)
#   QORBASIC_EXPORT_SINCE     the release it first shipped in (MAJOR.MINOR)
#   QORBASIC_EXPORT_FORWARDS  yes where it forwards to a host operation
#   QORBASIC_EXPORT_RELEASES  each release that brought exports, in order
# and fails on a table that breaks its rules: ordinals run 1, 2, 3 ... down
# the file, a name appears once, and releases never go back down the file
# (a newer export is appended, never inserted).
function(qorbasic_read_export_table file)
  file(STRINGS ${file} rows REGEX "^[^#]")
  set(names "")
  set(ordinals "")
  set(since "")
  set(forwards "")
  set(releases "")
  set(expected_ordinal 0)
  set(previous_release 0.0)
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^([0-9]+) +([A-Za-z_][A-Za-z0-9_]*) +([0-9]+\\.[0-9]+) +(yes|no)$")
      message(FATAL_ERROR "${file}: not a row of ordinal, name, release (MAJOR.MINOR) and "
        "forwards (yes or no): '${row}'")
    endif()
    set(ordinal ${CMAKE_MATCH_1})
    set(name ${CMAKE_MATCH_2})
    set(release ${CMAKE_MATCH_3})
    math(EXPR expected_ordinal "${expected_ordinal} + 1")
    if(NOT ordinal EQUAL expected_ordinal)
      message(FATAL_ERROR "${file}: ${name} is at ordinal ${ordinal} on the row of ordinal "
        "${expected_ordinal}: the table is append-only, so a row is never moved, renumbered "
        "or removed, and a new export takes the next ordinal on a new last row")
    endif()
    list(FIND names ${name} earlier)
    if(NOT earlier EQUAL -1)
      message(FATAL_ERROR "${file}: ${name} is listed twice")
    endif()
    if(release VERSION_LESS previous_release)
      message(FATAL_ERROR "${file}: ${name} (${release}) comes after an export of "
        "${previous_release}: an export is appended after every export of earlier releases")
    endif()
    list(FIND releases ${release} known)
    if(known EQUAL -1)
      list(APPEND releases ${release})
    endif()
    set(previous_release ${release})
    list(APPEND names ${name})
    list(APPEND ordinals ${ordinal})
    list(APPEND since ${release})
    list(APPEND forwards ${CMAKE_MATCH_4})
  endforeach()
  if(NOT names)
    message(FATAL_ERROR "${file} lists no export")
  endif()
  set(QORBASIC_EXPORT_NAMES ${names} PARENT_SCOPE)
  set(QORBASIC_EXPORT_ORDINALS ${ordinals} PARENT_SCOPE)
  set(QORBASIC_EXPORT_SINCE ${since} PARENT_SCOPE)
  set(QORBASIC_EXPORT_FORWARDS ${forwards} PARENT_SCOPE)
  set(QORBASIC_EXPORT_RELEASES ${releases} PARENT_SCOPE)
endfunction()

# qorbasic_symbol_version(OUTPUT RELEASE): the ELF version node that holds
# the exports first shipped in RELEASE.
function(qorbasic_symbol_version output release)
  set(${output} QORBASIC_${release} PARENT_SCOPE)
endfunction()
