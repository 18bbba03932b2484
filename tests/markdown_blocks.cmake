# SPDX-License-Identifier: MIT
# qorbasic_markdown_blocks(PAGE PREFIX): reads the fenced code blocks of the
# Markdown file PAGE, the one reader for every test that takes code from the
# pages. A block opens with a fence at the start of a line (three backquotes
# and the block's language) and closes at the next line that starts with a
# fence. Sets, in the caller's scope, PREFIX_COUNT, and for each block I
# (1 to PREFIX_COUNT) PREFIX_I_LANGUAGE, PREFIX_I_CODE (its lines, each
# ending in a newline) and PREFIX_I_MARKER: the text of an HTML comment
# <!-- ... --> on the last line that is not blank before the fence, or "".
# Fails on a block that is never closed.
# Sets LINE to the first line of TEXT and REST to what follows it, from its
# newline on ("" where TEXT has one line).
function(qorbasic_markdown_split_line text line rest)
  string(FIND "${text}" "\n" end)
  if(end EQUAL -1)
    set(${line} "${text}" PARENT_SCOPE)
    set(${rest} "" PARENT_SCOPE)
  else()
    string(SUBSTRING "${text}" 0 ${end} first)
    string(SUBSTRING "${text}" ${end} -1 following)
    set(${line} "${first}" PARENT_SCOPE)
    set(${rest} "${following}" PARENT_SCOPE)
  endif()
endfunction()

function(qorbasic_markdown_blocks page prefix)
  file(READ ${page} text)
  set(text "\n${text}")
  set(count 0)
  string(FIND "${text}" "\n```" open)
  while(NOT open EQUAL -1)
    string(SUBSTRING "${text}" 0 ${open} before)
    string(REGEX REPLACE "[ \t\n]+$" "" before "${before}")
    set(marker "")
    if(before MATCHES "(^|\n)<!-- ([^\n]*) -->$")
      set(marker "${CMAKE_MATCH_2}")
    endif()
    math(EXPR open "${open} + 4")
    string(SUBSTRING "${text}" ${open} -1 text)
    qorbasic_markdown_split_line("${text}" language text)
    string(STRIP "${language}" language)
    # The body runs to the next fence at the start of a line.
    string(FIND "${text}" "\n```" close)
    if(close EQUAL -1)
      message(FATAL_ERROR "${page}: a code block is never closed")
    endif()
    string(SUBSTRING "${text}" 1 ${close} code)
    math(EXPR close "${close} + 1")
    # Past the closing fence's line.
    string(SUBSTRING "${text}" ${close} -1 text)
    qorbasic_markdown_split_line("${text}" fence text)
    math(EXPR count "${count} + 1")
    set(${prefix}_${count}_LANGUAGE "${language}" PARENT_SCOPE)
    set(${prefix}_${count}_CODE "${code}" PARENT_SCOPE)
    set(${prefix}_${count}_MARKER "${marker}" PARENT_SCOPE)
    string(FIND "${text}" "\n```" open)
  endwhile()
  set(${prefix}_COUNT ${count} PARENT_SCOPE)
endfunction()
