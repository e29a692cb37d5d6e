# Run with `cmake -DBUILD=<build directory> -DSOUND=<ON|OFF> -P`: installs the build into
# a folder of its own and checks that the program has everything it loads beside it.
cmake_minimum_required(VERSION 3.25)

set(_prefix "${BUILD}/install-check")
file(REMOVE_RECURSE "${_prefix}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${_prefix}"
  RESULT_VARIABLE _result OUTPUT_QUIET ERROR_VARIABLE _errors)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${_errors}")
endif()

file(GLOB _dirs LIST_DIRECTORIES true "${_prefix}/lib*/kelmor")
list(LENGTH _dirs _count)
if(NOT _count EQUAL 1)
  message(FATAL_ERROR "no single program folder under ${_prefix}: ${_dirs}")
endif()
set(_expected kelmor libkelmor_engine.so libkelmor_secure_storage_plugin.so libkelmor_crypto.so libkelmor_zip.so
  libkelmor_pdf.so
  data/app.so data/assets/sounds)
if(SOUND)
  # Loaded on the first click of the terminal style.
  list(APPEND _expected libkelmor_sound.so)
endif()
set(_missing "")
foreach(_file IN LISTS _expected)
  if(NOT EXISTS "${_dirs}/${_file}")
    list(APPEND _missing "${_file}")
  endif()
endforeach()
file(REMOVE_RECURSE "${_prefix}")
if(_missing)
  message(FATAL_ERROR "not installed: ${_missing}")
endif()
