# Fails when a file includes a layer above its own (docs/layers.md). Run as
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

if(_violations)
  message(FATAL_ERROR "includes that reach a higher layer:${_violations}")
endif()
message(STATUS "layers: every include points downward")
