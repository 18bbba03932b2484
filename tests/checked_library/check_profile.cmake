# SPDX-License-Identifier: MIT
# Runs a program with the profile plug-in, asked for a profile, and holds the
# profile to what the plug-in did: each view's folded stacks give each site
# its bytes, and the page, drawn by a browser, draws with no script error and
# names each site with its share.
# COMMAND: the program and its arguments. EMULATOR: what runs it, if
#   anything. ENVIRONMENT: VARIABLE=VALUE settings for the run. SETTING: the
#   VARIABLE=VALUE that asks for the profile. PAGE: the page it must write.
# STATUS: the exit status expected. SAID: text its standard error must hold.
# WORK: a folder of the test's own, emptied first. SHAPE: profile_plugin.h.
# SOURCE: profile_plugin.cpp, whose site lines end in comments. LINES: ON
#   where sites are named by file and line. BROWSER: a Chromium to draw the
#   page with, or empty. FLAME_GRAPH_TOOL: speedscope's index.html, which
#   the browser loads each folded-stack file into, or empty.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
string(REGEX REPLACE "[.]html$" "" stem "${PAGE}")
find_program(env_program env REQUIRED)
execute_process(COMMAND ${env_program} ${ENVIRONMENT} ${SETTING} ${EMULATOR} ${COMMAND}
  OUTPUT_VARIABLE printed ERROR_VARIABLE errors RESULT_VARIABLE status)
message(STATUS "standard output:\n${printed}standard error:\n${errors}")
if(NOT status EQUAL STATUS)
  message(FATAL_ERROR "the program ended with ${status}, not ${STATUS}")
endif()
string(FIND "${errors}" "${SAID}" said)
if(said EQUAL -1)
  message(FATAL_ERROR "standard error does not say: ${SAID}")
endif()

# The plug-in's shape, from its header.
file(STRINGS ${SHAPE} constants REGEX "^constexpr std::size_t k")
foreach(line IN LISTS constants)
  string(REGEX REPLACE "^constexpr std::size_t (k[A-Za-z]+) = ([0-9]+);$" "\\1;\\2" pair "${line}")
  list(GET pair 0 name)
  list(GET pair 1 value)
  set(${name} ${value})
endforeach()
math(EXPR held "${kHeldBlocks} * ${kHeldSize}")
math(EXPR leaked "${kLeakedBlocks} * ${kLeakedSize}")
math(EXPR churned "${kChurnRounds} * ${kChurnSize}")
math(EXPR peak "${held} + ${leaked} + ${kChurnSize}")
math(EXPR allocated "${held} + ${leaked} + ${churned}")

# Each site's line, found by its comment, as the folded stacks name it.
file(STRINGS ${SOURCE} source_lines)
function(site_of output function comment)
  set(number 0)
  foreach(text IN LISTS source_lines)
    math(EXPR number "${number} + 1")
    if(text MATCHES "/\\* ${comment} \\*/")
      set(${output} "${function} \\(profile_plugin.cpp:${number}\\)" PARENT_SCOPE)
      set(${output}_label "profile_plugin.cpp:${number} in ${function}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "profile_plugin.cpp has no line that ends in /* ${comment} */")
endfunction()
site_of(holds "[^|]*hold_table[(][^|]*" holds)
site_of(churns "[^|]*churn_once[^|]*" churns)
site_of(leaks "[^|]*leak_one[^|]*" leaks)

# view: the sites' expected bytes, as SITE=BYTES; a site with none has no line.
function(check_folded view)
  # Frames are joined by ";", which a CMake list cannot hold: "|" here.
  file(READ ${stem}.${view}.folded text)
  message(STATUS "profile.${view}.folded:\n${text}")
  string(REPLACE ";" "|" text "${text}")
  string(REGEX REPLACE "\n$" "" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(LENGTH lines count)
  math(EXPR expected "${ARGC} - 1")
  if(NOT count EQUAL expected)
    message(FATAL_ERROR "profile.${view}.folded has ${count} lines, not ${expected}")
  endif()
  foreach(pair IN LISTS ARGN)
    string(REGEX REPLACE "=[0-9]+$" "" site "${pair}")
    string(REGEX REPLACE "^.*=" "" bytes "${pair}")
    set(pattern " ${bytes}$")
    if(LINES)
      set(pattern "(^|[|])${${site}}([|].*)? ${bytes}$")
    endif()
    set(found OFF)
    foreach(line IN LISTS lines)
      if(line MATCHES "${pattern}")
        set(found ON)
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "profile.${view}.folded has no line for ${site} with ${bytes} bytes")
    endif()
  endforeach()
endfunction()
check_folded(peak holds=${held} churns=${kChurnSize} leaks=${leaked})
check_folded(allocated holds=${held} churns=${churned} leaks=${leaked})
check_folded(live leaks=${leaked})

if(NOT BROWSER)
  message(STATUS "no browser: the page was not drawn")
  return()
endif()
# The browser's options as for a machine with no network; as root it needs
# its sandbox off to start at all.
set(browser ${BROWSER} --headless --disable-gpu --disable-quic --no-first-run
  --disable-background-networking --disable-component-update --disable-sync
  --user-data-dir=${WORK}/browser --virtual-time-budget=5000)
execute_process(COMMAND id -u OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
if(user STREQUAL "0")
  list(APPEND browser --no-sandbox)
endif()

# Each folded-stack file loads in a flame-graph tool: speedscope takes a
# script that hands it the file, and names its window after the file once it
# has read it. A file it cannot read leaves it waiting on a message box.
if(FLAME_GRAPH_TOOL)
  foreach(view IN ITEMS peak allocated live)
    set(name profile.${view}.folded)
    file(READ ${stem}.${view}.folded folded HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "%\\1" escaped "${folded}")
    file(WRITE ${WORK}/${view}.js
      "speedscope.loadFileFromBase64('${name}', btoa(unescape('${escaped}')))")
    execute_process(COMMAND ${browser} --dump-dom
      "file://${FLAME_GRAPH_TOOL}#localProfilePath=${WORK}/${view}.js"
      OUTPUT_VARIABLE tool_dom ERROR_QUIET TIMEOUT 60 RESULT_VARIABLE status)
    if(NOT tool_dom MATCHES "<title>${name} - speedscope</title>")
      message(FATAL_ERROR "the flame-graph tool did not load ${name} (${status})")
    endif()
  endforeach()
  message(STATUS "the flame-graph tool loaded each folded-stack file")
endif()
execute_process(COMMAND ${browser} --dump-dom file://${PAGE}
  OUTPUT_VARIABLE dom ERROR_VARIABLE browser_errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the browser ended with ${status}:\n${browser_errors}")
endif()
file(WRITE ${WORK}/profile.dom.html "${dom}")
if(dom MATCHES "data-error=\"([^\"]*)\"")
  message(FATAL_ERROR "the page's script failed: ${CMAKE_MATCH_1}")
endif()
if(NOT dom MATCHES "data-rendered=\"yes\"")
  message(FATAL_ERROR "the page did not finish drawing: ${WORK}/profile.dom.html")
endif()

# part of whole, as the page writes a share: a percentage to one decimal.
function(share output part whole)
  math(EXPR tenths "(${part} * 1000 + ${whole} / 2) / ${whole}")
  math(EXPR units "${tenths} / 10")
  math(EXPR tenth "${tenths} % 10")
  set(${output} "${units}.${tenth}%" PARENT_SCOPE)
endfunction()
share(held_share ${held} ${peak})
share(churned_share ${churned} ${allocated})
share(leaked_share ${leaked} ${leaked})
# Each site's row: its share of the peak, of the bytes allocated, of the
# bytes live at the end.
foreach(expected IN ITEMS "holds;${held_share};3" "churns;${churned_share};5" "leaks;${leaked_share};9")
  list(GET expected 0 site)
  list(GET expected 1 percent)
  list(GET expected 2 column)
  set(row_pattern "<tr data-site=\"[^\"]*\">(<td>[^<]*</td>)+</tr>")
  string(REGEX MATCHALL "${row_pattern}" rows "${dom}")
  set(found OFF)
  foreach(row IN LISTS rows)
    string(REGEX MATCHALL "<td>[^<]*</td>" cells "${row}")
    list(GET cells 0 label)
    list(GET cells ${column} cell)
    if(label MATCHES "${${site}_label}" OR NOT LINES)
      if(cell STREQUAL "<td>${percent}</td>")
        set(found ON)
      endif()
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "the page names no ${site} site with a share of ${percent}")
  endif()
endforeach()
execute_process(COMMAND ${browser} --window-size=1280,1500 --screenshot=${WORK}/profile.png
  file://${PAGE} OUTPUT_QUIET ERROR_QUIET)
message(STATUS "the page drew with its three sites; a picture of it: ${WORK}/profile.png")
