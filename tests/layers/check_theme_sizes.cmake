# Fails when a QML file under app/ writes a text size, a spacing, a margin or a padding
# as a bare number instead of a KelmMetrics token (docs/conventions.md). A deliberate
# one-off keeps its number with a comment on the same line or the line above; 0 and
# negative offsets are no spacing and pass. Run as
#   cmake -DROOT=<source tree> -P check_theme_sizes.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

# The theme's own scale is where the numbers live.
set(_home app/core/theme/KelmMetrics.qml)

set(_found "")
file(GLOB_RECURSE _files ${ROOT}/app/*.qml)
foreach(file IN LISTS _files)
  file(RELATIVE_PATH _rel ${ROOT} ${file})
  if(_rel IN_LIST _home)
    continue()
  endif()
  file(READ ${file} _text)
  # Semicolons and square brackets would split CMake lists: swap them for markers, then
  # make a list of lines.
  string(REPLACE ";" "<SC>" _text "${_text}")
  string(REPLACE "[" "<LB>" _text "${_text}")
  string(REPLACE "]" "<RB>" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_previous "")
  set(_number 0)
  foreach(line IN LISTS _lines)
    math(EXPR _number "${_number} + 1")
    set(_size "(font\\.pixelSize|[A-Za-z.]*([sS]pacing|[mM]argins?|[pP]adding))")
    if(line MATCHES "(^|[ \t{]|<SC>)${_size}:[ \t]*[1-9][0-9]*[ \t]*($|<SC>|})"
       AND NOT line MATCHES "letterSpacing:[ \t]*[0-9]"
       AND NOT line MATCHES "//"
       AND NOT _previous MATCHES "^[ \t]*//")
      string(REGEX REPLACE "^[ \t]+" "" _shown "${line}")
      string(REPLACE "<SC>" ";" _shown "${_shown}")
      string(APPEND _found "\n  ${_rel}:${_number}: ${_shown}")
    endif()
    set(_previous "${line}")
  endforeach()
endforeach()

if(_found)
  message(FATAL_ERROR "sizes written as numbers instead of KelmMetrics tokens:${_found}")
endif()
message(STATUS "theme sizes: text sizes and spacing come from KelmMetrics")
