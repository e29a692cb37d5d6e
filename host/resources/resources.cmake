# The program's Windows resources: the version resource, the icon group made from the
# application icon at build time, and the manifest. Included by host/CMakeLists.txt;
# the Wine tests compile the same script with mingw-w64's windres.
set(KELMOR_VERSION "3.17.2+2045" CACHE STRING "File and product version of the program")
set(KELMOR_COMPANY_NAME "Kelmor" CACHE STRING "Company name of the version resource")
set(KELMOR_LEGAL_COPYRIGHT "Kelmor contributors" CACHE STRING "Legal notice of the version resource")
set(KELMOR_PRODUCT_NAME "Кельмор")
if(NOT KELMOR_VERSION MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)\\+([0-9]+)$")
  message(FATAL_ERROR "KELMOR_VERSION must read major.minor.patch+build, not ${KELMOR_VERSION}")
endif()
set(KELMOR_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},${CMAKE_MATCH_4}")

# The icon group: 16, 24, 32, 48 and 256 px from the one PNG.
add_executable(kelmor_icon_maker ${CMAKE_CURRENT_LIST_DIR}/icon_maker.cpp)
target_link_libraries(kelmor_icon_maker PRIVATE Qt6::Gui)
kelmor_target_defaults(kelmor_icon_maker)
set(_icon_source ${CMAKE_SOURCE_DIR}/app/assets/icons/app_icon.png)
set(KELMOR_ICON_FILE ${CMAKE_CURRENT_BINARY_DIR}/kelmor.ico)
add_custom_command(OUTPUT ${KELMOR_ICON_FILE}
  COMMAND kelmor_icon_maker ${_icon_source} ${KELMOR_ICON_FILE} 16 24 32 48 256
  DEPENDS kelmor_icon_maker ${_icon_source}
  COMMENT "Making the program's icon group"
  VERBATIM)
add_custom_target(kelmor_icon DEPENDS ${KELMOR_ICON_FILE})

set(KELMOR_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/kelmor.manifest)
set(KELMOR_RESOURCE_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/kelmor.rc)
configure_file(${CMAKE_CURRENT_LIST_DIR}/kelmor.rc.in ${KELMOR_RESOURCE_SCRIPT} @ONLY)

set(KELMOR_ICON_FILE ${KELMOR_ICON_FILE} PARENT_SCOPE)
set(KELMOR_MANIFEST_FILE ${KELMOR_MANIFEST_FILE} PARENT_SCOPE)
set(KELMOR_RESOURCE_SCRIPT ${KELMOR_RESOURCE_SCRIPT} PARENT_SCOPE)
