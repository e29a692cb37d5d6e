# Fails when logging leaves its one arrangement: every category is declared in the
# engine's list (kelmor/engine/log_categories.h, defined in log_categories.cpp), every
# line goes through one of them, and no line names its subsystem itself ("[Name] …": the
# printer already writes the category). Run as
#   cmake -DROOT=<source tree> -P check_logging.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

set(_home
  engine/include/kelmor/engine/log_categories.h
  engine/src/log_categories.cpp)
set(_folders app engine host plugins spacegauge_plugin sandbox bench)

set(_declared "")
set(_prefixed "")
set(_uncategorised "")
foreach(folder IN LISTS _folders)
  file(GLOB_RECURSE _files ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp ${ROOT}/${folder}/*.mm)
  foreach(file IN LISTS _files)
    file(RELATIVE_PATH _rel ${ROOT} ${file})
    file(READ ${file} _text)
    # Square brackets would split CMake lists in odd places: swap them for markers first.
    string(REPLACE "[" "<LB>" _text "${_text}")
    string(REPLACE "]" "<RB>" _text "${_text}")

    if(NOT _rel IN_LIST _home)
      if(_text MATCHES "Q_(DECLARE_)?(EXPORTED_)?LOGGING_CATEGORY[ \t]*\\("
         OR _text MATCHES "QLoggingCategory[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*[({]")
        string(APPEND _declared "\n  ${_rel}")
      endif()
    endif()

    # Each log statement, from its macro to the end of the statement.
    string(REGEX MATCHALL "q(C)?(Debug|Info|Warning|Critical|Fatal)[ \t\r\n]*\\([^;]*" _statements "${_text}")
    foreach(statement IN LISTS _statements)
      string(REGEX REPLACE "[ \t\r\n]+" " " _shown "${statement}")
      string(REPLACE "<LB>" "[" _shown "${_shown}")
      string(REPLACE "<RB>" "]" _shown "${_shown}")
      if(statement MATCHES "^q(Debug|Info|Warning|Critical|Fatal)")
        string(APPEND _uncategorised "\n  ${_rel}: ${_shown}")
      endif()
      # The first text of the line starts with "[Name]".
      if(statement MATCHES "^[^\"]*\"<LB>[A-Za-z][A-Za-z0-9_. :-]*<RB>")
        string(APPEND _prefixed "\n  ${_rel}: ${_shown}")
      endif()
    endforeach()
  endforeach()
endforeach()

set(_report "")
if(_declared)
  string(APPEND _report "\nlog categories declared outside kelmor/engine/log_categories.h:${_declared}")
endif()
if(_prefixed)
  string(APPEND _report "\nlog lines that name their subsystem themselves:${_prefixed}")
endif()
if(_uncategorised)
  string(APPEND _report "\nlog lines without a category:${_uncategorised}")
endif()
if(_report)
  message(FATAL_ERROR "logging outside its arrangement:${_report}")
endif()
message(STATUS "logging: one list of categories, no line names its subsystem")
