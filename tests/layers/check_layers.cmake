# Fails when a file includes a layer above its own (docs/layers.md), or when app code
# parses or writes JSON past app/core/json (docs/conventions.md). Run as
#   cmake -DROOT=<source tree> -P check_layers.cmake
# Each rule: the folder whose files are checked, then the include prefixes they must not use.

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(_rules
  "app/core|features/|shell/|teacher_app/|app_sections.h"
  "app/features|shell/|app_sections.h"
  "app/teacher_app|shell/|app_sections.h"
  "engine|core/|features/|shell/|teacher_app/")

set(_violations "")
foreach(rule IN LISTS _rules)
  string(REPLACE "|" ";" _parts "${rule}")
  list(GET _parts 0 _folder)
  list(SUBLIST _parts 1 -1 _forbidden)
  file(GLOB_RECURSE _files ${ROOT}/${_folder}/*.h ${ROOT}/${_folder}/*.cpp)
  foreach(file IN LISTS _files)
    file(STRINGS ${file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line IN LISTS _includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" _target "${line}")
      foreach(prefix IN LISTS _forbidden)
        string(FIND "${_target}" "${prefix}" _at)
        if(_at EQUAL 0)
          file(RELATIVE_PATH _rel ${ROOT} ${file})
          string(APPEND _violations "\n  ${_rel} includes ${_target}")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

# JSON text is parsed and written only by app/core/json.
set(_json_violations "")
file(GLOB_RECURSE _app_files ${ROOT}/app/*.h ${ROOT}/app/*.cpp)
foreach(file IN LISTS _app_files)
  file(RELATIVE_PATH _rel ${ROOT} ${file})
  if(_rel MATCHES "^app/core/json/")
    continue()
  endif()
  file(STRINGS ${file} _calls REGEX "(Json|nlohmann::json|nlohmann::ordered_json)::parse\\(|(\\.|->)dump\\(")
  if(_calls)
    string(APPEND _json_violations "\n  ${_rel}")
  endif()
endforeach()

if(_violations OR _json_violations)
  set(_report "")
  if(_violations)
    string(APPEND _report "includes that reach a higher layer:${_violations}\n")
  endif()
  if(_json_violations)
    string(APPEND _report "JSON parsed or written past app/core/json (use json::parse/json::dump):${_json_violations}\n")
  endif()
  message(FATAL_ERROR "${_report}")
endif()
message(STATUS "layers: every include points downward, and JSON goes through app/core/json")
