# Fails when a file includes a layer above its own, names a file by a path that climbs out
# of its folder ("../"), or when a feature includes what another feature does not publish
# (the rules of docs/layers.md); and when app code parses or writes JSON past
# app/core/json (docs/conventions.md). Run as
#   cmake -DROOT=<source tree> -P check_layers.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

# Each rule: the folder whose files are checked, then the include prefixes they must not use.
set(_rules
  "app/core|features/|shell/|teacher_app/|app_sections.h"
  "app/features|shell/|app_sections.h"
  "app/teacher_app|features/|shell/|app_sections.h"
  "engine|core/|features/|shell/|teacher_app/")

# The folders of app/features that are no section of their own but parts that several
# sections use (docs/layers.md, "Shared parts"): any feature may include them.
set(_shared_parts semesters eos_bridge weather dmr)
# What every feature publishes to the others: its stored records and their schema, its
# plain values, its state values (docs/layers.md, "What a feature publishes").
set(_published_names "_schema\\.h$" "_models\\.h$" "_state\\.h$")
# The settings, which every feature may read: their state, the notifier that hands it out,
# the stored settings and the list of them.
set(_published_files
  features/settings/settings_notifier.h
  features/settings/settings_repository.h
  features/settings/settings_catalogue.h
  features/settings/theme_mode.h)

# The quoted includes of a file, one target per list element.
function(_quoted_includes file out)
  file(STRINGS ${file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
  set(_targets "")
  foreach(line IN LISTS _lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" _target "${line}")
    list(APPEND _targets "${_target}")
  endforeach()
  set(${out} "${_targets}" PARENT_SCOPE)
endfunction()

set(_violations "")
foreach(rule IN LISTS _rules)
  string(REPLACE "|" ";" _parts "${rule}")
  list(GET _parts 0 _folder)
  list(SUBLIST _parts 1 -1 _forbidden)
  file(GLOB_RECURSE _files ${ROOT}/${_folder}/*.h ${ROOT}/${_folder}/*.cpp)
  foreach(file IN LISTS _files)
    _quoted_includes(${file} _targets)
    foreach(_target IN LISTS _targets)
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

# Below the host: the engine, the plug-ins and the platform layer (host/platform) include
# nothing of the host's own files (host/*.h beside host/platform) nor of the app; the
# engine no plug-in either. A file beside the including one is its own folder's.
file(GLOB_RECURSE _engine_files ${ROOT}/engine/*.h ${ROOT}/engine/*.cpp)
file(GLOB_RECURSE _plugin_files ${ROOT}/plugins/*.h ${ROOT}/plugins/*.cpp
  ${ROOT}/spacegauge_plugin/*.h ${ROOT}/spacegauge_plugin/*.cpp)
file(GLOB_RECURSE _platform_files ${ROOT}/host/platform/*.h ${ROOT}/host/platform/*.cpp)
foreach(file IN LISTS _engine_files _plugin_files _platform_files)
  get_filename_component(_dir ${file} DIRECTORY)
  file(RELATIVE_PATH _rel ${ROOT} ${file})
  _quoted_includes(${file} _targets)
  foreach(_target IN LISTS _targets)
    if(EXISTS ${_dir}/${_target} OR _target MATCHES "^\\.\\./")
      continue()
    endif()
    set(_reaches "")
    if(_target MATCHES "^host/" AND NOT _target MATCHES "^host/platform/")
      set(_reaches host)
    elseif(EXISTS ${ROOT}/host/${_target} AND NOT _target MATCHES "^platform/")
      set(_reaches host)
    elseif(EXISTS ${ROOT}/app/${_target} OR _target MATCHES "^(app|core|features|shell|teacher_app)/")
      set(_reaches app)
    elseif(_rel MATCHES "^engine/" AND _target MATCHES "^(plugins|spacegauge_plugin|platform)/")
      set(_reaches "a plug-in")
    endif()
    if(_reaches)
      string(APPEND _violations "\n  ${_rel} includes ${_target} (${_reaches})")
    endif()
  endforeach()
endforeach()

# Relative paths upward: every file is named from an include root ("platform/names.h",
# "core/…", "features/…"), so the check above sees where an include goes.
set(_upward "")
file(GLOB_RECURSE _product_files
  ${ROOT}/app/*.h ${ROOT}/app/*.cpp ${ROOT}/engine/*.h ${ROOT}/engine/*.cpp
  ${ROOT}/host/*.h ${ROOT}/host/*.cpp ${ROOT}/plugins/*.h ${ROOT}/plugins/*.cpp
  ${ROOT}/spacegauge_plugin/*.h ${ROOT}/spacegauge_plugin/*.cpp
  ${ROOT}/sandbox/*.h ${ROOT}/sandbox/*.cpp ${ROOT}/tests/*.h ${ROOT}/tests/*.cpp
  ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp)
foreach(file IN LISTS _product_files)
  file(RELATIVE_PATH _rel ${ROOT} ${file})
  if(_rel MATCHES "^tests/layers/")
    continue()
  endif()
  _quoted_includes(${file} _targets)
  foreach(_target IN LISTS _targets)
    if(_target MATCHES "(^|/)\\.\\./")
      string(APPEND _upward "\n  ${_rel} includes ${_target}")
    endif()
  endforeach()
endforeach()

# The model headers of the Moodle side: every room's "*_models.h" and the value headers
# listed here; any file on the Moodle side may include them (docs/layers.md, "Rooms of the
# Moodle side").
set(_model_pattern "^features/elearning/[^/]+/[^/]+_models\\.h$")
set(_model_headers
  features/elearning/calendar/calendar_event.h
  features/elearning/grades/moodle_grade_item.h
  features/elearning/people/moodle_user.h)
# The rooms' API objects, one a room: the saved courses, the course archive, the course
# bridge and the assistant export may include them; another room never does.
set(_room_apis
  features/elearning/activities/activity_api.h
  features/elearning/assignments/assignment_api.h
  features/elearning/calendar/calendar_api.h
  features/elearning/courses/course_api.h
  features/elearning/files/files_api.h
  features/elearning/forums/forum_api.h
  features/elearning/grades/grades_api.h
  features/elearning/messenger/messenger_api.h
  features/elearning/people/people_api.h
  features/elearning/quiz/quiz_api.h)
function(_is_model target out)
  set(_found FALSE)
  if(target MATCHES "${_model_pattern}" OR target IN_LIST _model_headers)
    set(_found TRUE)
  endif()
  set(${out} ${_found} PARENT_SCOPE)
endfunction()

# A feature includes another feature only for what that one publishes, or a shared part.
# The course bridge (eos_bridge) and the assistant export stand on the Moodle side: they also
# take the hub (client/), the model headers and the rooms' API objects, nothing else of a room.
set(_crossings "")
file(GLOB_RECURSE _feature_files ${ROOT}/app/features/*.h ${ROOT}/app/features/*.cpp)
foreach(file IN LISTS _feature_files)
  file(RELATIVE_PATH _rel ${ROOT} ${file})
  # Files directly in app/features gather every feature's stored data: composition.
  if(NOT _rel MATCHES "^app/features/([^/]+)/")
    continue()
  endif()
  set(_own ${CMAKE_MATCH_1})
  _quoted_includes(${file} _targets)
  foreach(_target IN LISTS _targets)
    if(NOT _target MATCHES "^features/([^/]+)/")
      continue()
    endif()
    set(_other ${CMAKE_MATCH_1})
    if(_other STREQUAL _own OR _other IN_LIST _shared_parts OR _target IN_LIST _published_files)
      continue()
    endif()
    # Between the Moodle rooms, the saved courses and the course archive the rooms' own
    # rule below decides.
    if(_own MATCHES "^(elearning|offline_courses|course_archive)$"
       AND _other MATCHES "^(elearning|offline_courses|course_archive)$")
      continue()
    endif()
    # The assistant export reads the sections it exports through their repositories: the
    # timetable (with its subgroup choices and the kinds of its assessments), the grades,
    # the exams and the study plan; nothing includes the export back.
    if(_own STREQUAL "assistant_export" AND _target MATCHES "^features/(timetable/(timetable_repository|timetable_subgroups|assessment_kinds|lesson_assessments)|grades/grades_repository|exams/exams_repository|education/education_repository)\\.h$")
      continue()
    endif()
    if(_own MATCHES "^(eos_bridge|assistant_export)$" AND _other STREQUAL "elearning")
      _is_model("${_target}" _bridge_model)
      if(_target MATCHES "^features/elearning/client/" OR _bridge_model OR _target IN_LIST _room_apis)
        continue()
      endif()
    endif()
    set(_published FALSE)
    foreach(pattern IN LISTS _published_names)
      if(_target MATCHES "${pattern}")
        set(_published TRUE)
      endif()
    endforeach()
    if(NOT _published)
      string(APPEND _crossings "\n  ${_rel} includes ${_target}")
    endif()
  endforeach()
endforeach()

# Rooms of the Moodle side (docs/layers.md, "Rooms of the Moodle side"). client/ takes
# nothing of a room; offline_courses/ takes client/, the model headers and the rooms' API
# objects; course_archive/ takes offline_courses/ and the same, and nothing below it takes
# the archive; a room takes client/, the model headers and its own files; its screens
# (*_controller.*, a controller's parts *_controller_<part>.cpp, QML) also
# offline_courses/, course_archive/, eos_bridge/ and another room's controller header for
# that room's open(), never two rooms each other's.
set(_room_opens "")
file(GLOB_RECURSE _room_files ${ROOT}/app/features/elearning/*.h ${ROOT}/app/features/elearning/*.cpp
     ${ROOT}/app/features/offline_courses/*.h ${ROOT}/app/features/offline_courses/*.cpp
     ${ROOT}/app/features/course_archive/*.h ${ROOT}/app/features/course_archive/*.cpp)
foreach(file IN LISTS _room_files)
  file(RELATIVE_PATH _rel ${ROOT}/app/features ${file})
  if(_rel MATCHES "^(offline_courses|course_archive)/")
    set(_room "${CMAKE_MATCH_1}")
  else()
    string(REGEX REPLACE "^elearning/([^/]+)/.*$" "\\1" _room "${_rel}")
  endif()
  get_filename_component(_name ${file} NAME)
  set(_screen FALSE)
  if(_name MATCHES "_controller(_[a-z_]+)?\\.(h|cpp)$")
    set(_screen TRUE)
  endif()
  file(STRINGS ${file} _includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"features/")
  foreach(line IN LISTS _includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*$" "\\1" _target "${line}")
    set(_allowed TRUE)
    _is_model("${_target}" _model)
    if(_target MATCHES "^features/elearning/([^/]+)/")
      set(_to "${CMAKE_MATCH_1}")
      if(_to STREQUAL _room)
        # its own files
      elseif(_room STREQUAL "client")
        # the hub stands below every room
        set(_allowed FALSE)
      elseif(_to STREQUAL "client" OR _model)
        # the hub, and the models every room may name
      elseif(_room MATCHES "^(offline_courses|course_archive)$" AND _target IN_LIST _room_apis)
        # the rooms' API objects, for the saved courses and the archive
      elseif(_screen AND _target MATCHES "_controller\\.h$" AND NOT _room MATCHES "^(client|offline_courses|course_archive)$")
        list(APPEND _room_opens "${_room}>${_to}")
      else()
        set(_allowed FALSE)
      endif()
    elseif(_target MATCHES "^features/(offline_courses|course_archive|eos_bridge)/")
      set(_to "${CMAKE_MATCH_1}")
      if(_to STREQUAL _room)
        # its own files
      elseif(_to STREQUAL "offline_courses" AND _room STREQUAL "course_archive")
        # the archive stands on the saved courses
      elseif(NOT _screen OR _room MATCHES "^(client|offline_courses|course_archive)$")
        set(_allowed FALSE)
      endif()
    endif()
    if(NOT _allowed)
      string(APPEND _violations "\n  app/features/${_rel} includes ${_target} (rooms of the Moodle side)")
    endif()
  endforeach()
endforeach()
foreach(pair IN LISTS _room_opens)
  string(REPLACE ">" ";" _ends "${pair}")
  list(GET _ends 0 _from)
  list(GET _ends 1 _to)
  list(FIND _room_opens "${_to}>${_from}" _back)
  if(NOT _back EQUAL -1)
    string(APPEND _violations "\n  rooms ${_from} and ${_to} include each other's controllers (pass a callback from the composition)")
  endif()
endforeach()

# Rooms of the teacher screens (docs/layers.md, "Rooms of the teacher screens"). The kit
# (presentation/kit) includes no room; the tools (presentation/tools) stand on the kit
# alone; only the workspace's own files include the workspace, which opens the others.
file(GLOB_RECURSE _teacher_room_files ${ROOT}/app/teacher_app/presentation/*.h ${ROOT}/app/teacher_app/presentation/*.cpp)
foreach(file IN LISTS _teacher_room_files)
  file(RELATIVE_PATH _rel ${ROOT}/app/teacher_app/presentation ${file})
  if(NOT _rel MATCHES "^([^/]+)/")
    continue()
  endif()
  set(_room "${CMAKE_MATCH_1}")
  _quoted_includes(${file} _targets)
  foreach(_target IN LISTS _targets)
    if(NOT _target MATCHES "^teacher_app/presentation/([^/]+)/")
      continue()
    endif()
    set(_to "${CMAKE_MATCH_1}")
    if(_to STREQUAL _room)
      continue()
    endif()
    if(_room STREQUAL "kit" OR _to STREQUAL "workspace" OR (_room STREQUAL "tools" AND NOT _to STREQUAL "kit"))
      string(APPEND _violations "\n  app/teacher_app/presentation/${_rel} includes ${_target} (rooms of the teacher screens)")
    endif()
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

if(_violations OR _upward OR _crossings OR _json_violations)
  set(_report "")
  if(_violations)
    string(APPEND _report "includes that reach a higher layer:${_violations}\n")
  endif()
  if(_upward)
    string(APPEND _report "includes by a path that climbs out of the folder (name the file from its include root):${_upward}\n")
  endif()
  if(_crossings)
    string(APPEND _report "features including what another feature does not publish (go through app/core or the composition):${_crossings}\n")
  endif()
  if(_json_violations)
    string(APPEND _report "JSON parsed or written past app/core/json (use json::parse/json::dump):${_json_violations}\n")
  endif()
  message(FATAL_ERROR "${_report}")
endif()
message(STATUS "layers: every include points downward, features meet only where the rules allow, and JSON goes through app/core/json")
