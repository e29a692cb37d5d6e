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

# The app's precompiled header: the Qt, standard and JSON headers nearly every file uses.
# Measured side by side on the same code, the app builds in about 0.78 of the CPU time
# with it (see "Build speed" in docs/settled.md). It hides a missing include, so every
# file still names what it uses: -DKELMOR_PCH=OFF builds without it to check that.
option(KELMOR_PCH "Build the app with its precompiled header" ON)
function(kelmor_precompile target)
  if(NOT KELMOR_PCH)
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <algorithm> <chrono> <functional> <memory> <optional> <string> <variant> <vector>
    <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>
    <QtCore/QDateTime> <QtCore/QPointer> <QtCore/QLoggingCategory>
    <nlohmann/json.hpp>)
endfunction()

# Unity build: each target's sources are compiled in groups, one compiler run per group,
# so the Qt, QCoro and JSON headers are parsed, and the templates every file uses are
# instantiated and emitted, once per group instead of once per file (see "Build speed"
# in docs/settled.md). Groups hold 32 files; the test programs' 16, whose files
# instantiate far more per line. The files of a group share one translation unit, so
# names in anonymous namespaces and `using namespace` lines meet those of the other files
# in the group: give file-local helpers distinct names, and prefer a shared helper to a
# copy. -DKELMOR_UNITY=OFF builds each file alone, which checks that every file still
# names what it uses.
option(KELMOR_UNITY "Compile each target's sources in groups (unity build)" ON)
set(KELMOR_UNITY_BATCH 32 CACHE STRING "Files per unity group")
set(KELMOR_UNITY_TEST_BATCH 16 CACHE STRING "Files per unity group of the test programs")
if(KELMOR_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KELMOR_UNITY_BATCH})
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns when a type declared in an included file (here: another .cpp of the group)
    # holds a member of a type from an anonymous namespace, as coroutine frames do.
    add_compile_options(-Wno-subobject-linkage)
  endif()
endif()

# A group of the unity build takes up to about 3 GB to compile, so on a machine with
# many cores and little memory as many jobs as cores would run out of it: compiler runs
# take a slot of a pool sized by the memory (link steps are not limited).
cmake_host_system_information(RESULT _kelmor_memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR _kelmor_compile_slots "${_kelmor_memory_mib} / 3500")
if(_kelmor_compile_slots LESS 1)
  set(_kelmor_compile_slots 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS kelmor_compile=${_kelmor_compile_slots})
set(CMAKE_JOB_POOL_COMPILE kelmor_compile)

# LLVM's linker where it is there: it links the test programs with their debug
# information about eight times as fast as the system's default one.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" KELMOR_HAVE_LLD)
if(KELMOR_HAVE_LLD AND NOT MSVC)
  add_link_options(-fuse-ld=lld)
endif()

# The tests' precompiled header: the test framework and the headers most test files use.
# The first test program builds it and the others reuse it, as their flags are the same;
# -Winvalid-pch makes a header the compiler would quietly set aside an error, so a flag
# that makes one program differ is seen at once instead of as a slow build.
function(kelmor_precompile_tests target)
  if(KELMOR_UNITY)
    set_property(TARGET ${target} PROPERTY UNITY_BUILD_BATCH_SIZE ${KELMOR_UNITY_TEST_BATCH})
  endif()
  if(NOT KELMOR_PCH)
    # Without the header a group of the unity build meets the test framework first in
    # whichever file includes it, possibly after another file's `using namespace kelmor;`,
    # whose kelmor::testing then makes the framework's own `testing::` ambiguous. Each
    # group starts with the framework instead, as the precompiled header would.
    set_property(TARGET ${target} PROPERTY UNITY_BUILD_CODE_BEFORE_INCLUDE "#include <gmock/gmock.h>")
    return()
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
  get_target_property(_type ${target} TYPE)
  get_property(_owner GLOBAL PROPERTY KELMOR_TEST_PCH_OWNER)
  if(_type STREQUAL "EXECUTABLE" AND _owner)
    target_precompile_headers(${target} REUSE_FROM ${_owner})
    return()
  endif()
  target_precompile_headers(${target} PRIVATE
    <algorithm> <chrono> <functional> <memory> <optional> <string> <vector>
    <gtest/gtest.h> <gmock/gmock.h>
    <QtCore/QObject> <QtCore/QString> <QtCore/QStringList> <QtCore/QVariant>
    <QtCore/QDateTime> <QtCore/QDir> <QtCore/QFile> <QtCore/QFileInfo> <QtCore/QPointer>
    <QtTest/QSignalSpy> <QtQuick/QQuickItem> <QtQuick/QQuickWindow>
    <QCoro/QCoroTask>
    <nlohmann/json.hpp>)
  # Executables compile as position-independent executables and the support library as
  # shared code, which the compiler keeps apart: only an executable's header is shared.
  if(_type STREQUAL "EXECUTABLE")
    set_property(GLOBAL PROPERTY KELMOR_TEST_PCH_OWNER ${target})
  endif()
endfunction()

# Explicit source lists. kelmor_add_sources(<variable> <folder> <file>...) appends each
# <folder>/<file> ("." for the folder of the list itself) to <variable>.
#
# The lists are explicit rather than globbed because of Qt's code generator (AUTOMOC): its
# step reruns when a CMake list file changes or a file it scanned last time changes, and
# not otherwise. A new Q_OBJECT header that only a glob picks up changes no list file, so
# moc would not see it until a clean build; a new line in a list file makes it look again.
function(kelmor_add_sources variable folder)
  set(_files ${${variable}})
  foreach(_file IN LISTS ARGN)
    if(folder STREQUAL ".")
      list(APPEND _files ${_file})
    else()
      list(APPEND _files ${folder}/${_file})
    endif()
  endforeach()
  set(${variable} ${_files} PARENT_SCOPE)
endfunction()

# kelmor_require_listed_sources(ROOT <dir> LIST_FILE <file> LISTED <paths relative to ROOT>
#   FOLDERS <folders searched recursively> [TOP]): fails the configure step, naming every
# .cpp, .h and .qml under the folders (and, with TOP, directly in ROOT) that LISTED does
# not hold, so that a file added without its line is seen at once, not as a missing
# symbol later. The search reruns before each build, so adding such a file reconfigures.
function(kelmor_require_listed_sources)
  cmake_parse_arguments(ARG "TOP" "ROOT;LIST_FILE" "LISTED;FOLDERS" ${ARGN})
  set(_patterns)
  foreach(_folder IN LISTS ARG_FOLDERS)
    list(APPEND _patterns ${ARG_ROOT}/${_folder}/*.cpp ${ARG_ROOT}/${_folder}/*.h ${ARG_ROOT}/${_folder}/*.qml)
  endforeach()
  file(GLOB_RECURSE _present CONFIGURE_DEPENDS RELATIVE ${ARG_ROOT} ${_patterns})
  if(ARG_TOP)
    file(GLOB _top CONFIGURE_DEPENDS RELATIVE ${ARG_ROOT} ${ARG_ROOT}/*.cpp ${ARG_ROOT}/*.h ${ARG_ROOT}/*.qml)
    list(APPEND _present ${_top})
  endif()
  list(SORT _present)
  set(_missing "")
  foreach(_file IN LISTS _present)
    if(NOT _file IN_LIST ARG_LISTED)
      get_filename_component(_folder ${_file} DIRECTORY)
      if(NOT _folder)
        set(_folder ".")
      endif()
      string(APPEND _missing "\n  ${_file}    (block \"${_folder}\")")
    endif()
  endforeach()
  if(_missing)
    file(RELATIVE_PATH _list ${CMAKE_SOURCE_DIR} ${ARG_LIST_FILE})
    message(FATAL_ERROR "${_list} does not list these files; add each to its folder's block:${_missing}")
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
