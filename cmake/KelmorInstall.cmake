# Installation: the program with its libraries, the application module and its assets
# in one private folder (the program finds "data" beside itself), the program's name in
# the binary folder, and a freedesktop entry with the icon for menus and task bars.
#
#   cmake --install <build> [--prefix /usr/local]

include(GNUInstallDirs)

set(KELMOR_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/kelmor)

# Installed, each finds its neighbours beside itself (the module one folder up).
set_target_properties(kelmor kelmor_engine kelmor_secure_storage_plugin spacegauge_plugin
  PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(app PROPERTIES INSTALL_RPATH "$ORIGIN;$ORIGIN/..")

install(TARGETS kelmor
  RUNTIME DESTINATION ${KELMOR_INSTALL_DIR})
install(TARGETS kelmor_engine kelmor_secure_storage_plugin spacegauge_plugin
  LIBRARY DESTINATION ${KELMOR_INSTALL_DIR}
  RUNTIME DESTINATION ${KELMOR_INSTALL_DIR})
# The sound module (built only with Qt Multimedia) is loaded from the program's folder on
# the first sound.
if(TARGET kelmor_sound)
  set_target_properties(kelmor_sound PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS kelmor_sound
    LIBRARY DESTINATION ${KELMOR_INSTALL_DIR}
    RUNTIME DESTINATION ${KELMOR_INSTALL_DIR})
endif()
# The crypto module (the teacher's sealed offline files, the archives' hashes), the zip
# module (the course archive's writer) and the PDF module (Qt Pdf, libharu) are loaded from
# the program's folder on first use.
set_target_properties(kelmor_crypto kelmor_zip kelmor_pdf PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS kelmor_crypto kelmor_zip kelmor_pdf
  LIBRARY DESTINATION ${KELMOR_INSTALL_DIR}
  RUNTIME DESTINATION ${KELMOR_INSTALL_DIR})
install(TARGETS app
  LIBRARY DESTINATION ${KELMOR_INSTALL_DIR}/data
  RUNTIME DESTINATION ${KELMOR_INSTALL_DIR}/data)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/app/assets/ DESTINATION ${KELMOR_INSTALL_DIR}/data/assets)

if(UNIX AND NOT APPLE)
  # bin/kelmor points at the program in its folder.
  file(RELATIVE_PATH _kelmor_link_target
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}
    ${CMAKE_INSTALL_PREFIX}/${KELMOR_INSTALL_DIR}/kelmor)
  install(CODE "
    set(_bin \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    file(MAKE_DIRECTORY \"\${_bin}\")
    file(CREATE_LINK \"${_kelmor_link_target}\" \"\${_bin}/kelmor\" SYMBOLIC)
    message(STATUS \"Installing: \${_bin}/kelmor -> ${_kelmor_link_target}\")
  ")

  set(KELMOR_DESKTOP_EXEC kelmor)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/kelmor.desktop.in ${CMAKE_BINARY_DIR}/kelmor.desktop @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/kelmor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/app/assets/icons/app_icon.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps
    RENAME kelmor.png)
endif()
