# Compiler launcher and warnings shared by every target.

find_program(KELMOR_CCACHE ccache)
if(KELMOR_CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env
      "CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime"
      "CCACHE_BASEDIR=${CMAKE_SOURCE_DIR}"
      ${KELMOR_CCACHE})
endif()

option(KELMOR_WERROR "Treat compiler warnings as errors" OFF)

function(kelmor_target_defaults target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4 /permissive- /utf-8)
    if(KELMOR_WERROR)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
    if(KELMOR_WERROR)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
  target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS QT_USE_QSTRINGBUILDER)
endfunction()

# No precompiled headers: a clean build of the app with 2 jobs costs less CPU time
# without one (every object then parses only what it includes), and each file must name
# what it uses.

# Sources found by globbing: when the list changes, make Qt's code generator look again.
# Its dependency file only names the headers it saw last time, so a new Q_OBJECT header
# would otherwise go unnoticed until a clean build.
function(kelmor_refresh_autogen_on_new_sources target sources)
  set(_list_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.txt)
  string(REPLACE ";" "\n" _new "${sources}")
  set(_old "")
  if(EXISTS ${_list_file})
    file(READ ${_list_file} _old)
  endif()
  if(NOT _old STREQUAL _new)
    file(WRITE ${_list_file} "${_new}")
    file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
  endif()
endfunction()

# The program, the application module and the modules loaded on first use name only the
# shared libraries they use: the loader maps every library they name (and what those
# name) before anything runs, so an unused one costs every start. A shared library also
# binds calls of its own functions to itself, so that the loader does not look each of
# them up by name (vtables and meta-objects hold thousands) when it is loaded.
function(kelmor_link_only_what_is_used target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT APPLE AND NOT WIN32)
    target_link_options(${target} PRIVATE "LINKER:--as-needed")
    get_target_property(_type ${target} TYPE)
    if(_type STREQUAL "SHARED_LIBRARY" OR _type STREQUAL "MODULE_LIBRARY")
      target_link_options(${target} PRIVATE "LINKER:-Bsymbolic-functions")
    endif()
  endif()
endfunction()
