# Every C++ and QML file of the tests, one block per folder (paths from tests/); the
# variable names the test program (or the support library) the files belong to. A new
# file goes into its folder's block; until it does, configuring fails and names it.
# The QML files are loaded from the source tree at run time; they are listed so that
# the check sees them too.

kelmor_add_sources(KELMOR_TESTS_support support
  ardenta_test_client.h
  captured_log.h
  demo_student.h
  demo_teacher.h
  dmr_sign_in_double.h
  fake_clipboard.h
  fake_lifecycle.h
  fake_open_files_dialog.h
  fake_save_path_dialog.h
  fake_scheduler.cpp
  fake_scheduler.h
  fake_storage_space.h
  files_in.h
  gate.h
  in_memory_secure_store.cpp
  in_memory_secure_store.h
  in_memory_user_registry.cpp
  in_memory_user_registry.h
  looks.cpp
  looks.h
  owner_ids.h
  printers.h
  private_session_bus.cpp
  private_session_bus.h
  qml_harness.cpp
  qml_harness.h
  raw_sql.cpp
  raw_sql.h
  recording_url_opener.h
  recording_notifications.cpp
  recording_notifications.h
  run_task.h
  sample_records.cpp
  sample_records.h
  scoped_time_zone.h
  student_clients.cpp
  student_clients.h
  tab_walk.cpp
  tab_walk.h
  temp_app_dir.cpp
  temp_app_dir.h
  test_container.cpp
  test_container.h
  test_main.cpp
  token_forms.h
  watching_animation_driver.h
  zip_builder.h
  recording_attendance_transport.cpp
  recording_attendance_transport.h)

kelmor_add_sources(KELMOR_TESTS_core core
  ardenta_api_client_test.cpp
  ardenta_fixtures_test.cpp
  async_test.cpp
  attendance_api_test.cpp
  attendance_export_test.cpp
  auth_manager_test.cpp
  autostart_test.cpp
  background_sync_test.cpp
  calendar_models_test.cpp
  date_time_test.cpp
  desktop_frame_test.cpp
  diagnostics_config_test.cpp
  download_save_test.cpp
  failure_values_test.cpp
  file_opener_test.cpp
  file_paths_test.cpp
  file_share_service_test.cpp
  freedesktop_notifications_test.cpp
  heap_policy_test.cpp
  html_test.cpp
  http_client_test.cpp
  json_test.cpp
  kelmor_date_utils_test.cpp
  logging_test.cpp
  minute_ticker_test.cpp
  model_fields.h
  nav_fixture.h
  nav_shell_test.cpp
  nav_state_test.cpp
  network_messages_test.cpp
  next_class_reminders_test.cpp
  notification_service_test.cpp
  preferences_test.cpp
  provider_container_test.cpp
  qml_harness_test.cpp
  reachability_test.cpp
  secure_store_test.cpp
  service_endpoints_test.cpp
  student_photo_test.cpp
  session_routes_test.cpp
  session_scope_test.cpp
  session_work_test.cpp
  sync_manager_test.cpp
  terminal_skin_test.cpp
  theme_test.cpp
  tray_menu_test.cpp
  trusted_uri_policy_test.cpp
  university_models_test.cpp
  window_pieces_test.cpp)

kelmor_add_sources(KELMOR_TESTS_core core/qml
  GuardedPage.qml
  HeroView.qml
  LeaveDialogPage.qml
  MinuteTickerProbe.qml
  OneShotProbe.qml
  PopupSample.qml
  PopupOpenerPage.qml
  SectionProbe.qml
  SessionRouteProbe.qml
  TerminalSkinSample.qml
  ThemeSample.qml
  WarningProbe.qml
  ButtonSample.qml
  PressableSample.qml
  TextButtonSample.qml
  ToolTipSample.qml)

kelmor_add_sources(KELMOR_TESTS_features features
  academic_presentation_test.cpp
  academic_records_test.cpp
  academic_screens_test.cpp
  achievements_repository_test.cpp
  achievements_screens_test.cpp
  achievements_service_test.cpp
  app_sync_test.cpp
  assistant_export_cloud_test.cpp
  assistant_export_model_test.cpp
  assistant_export_sections_test.cpp
  assessment_kinds_test.cpp
  assignment_file_changes_test.cpp
  answer_files_test.cpp
  assignment_screen_test.cpp
  career_test.cpp
  course_activity_screen_test.cpp
  course_archive_reader_test.cpp
  course_chest_service_test.cpp
  course_detail_test.cpp
  dmr_api_client_test.cpp
  dmr_metadata_store_test.cpp
  dmr_student_info_repository_test.cpp
  dmr_student_photo_client_test.cpp
  eos_bridge_courses.h
  eos_bridge_notifier_test.cpp
  eos_bridge_screens_test.cpp
  eos_bridge_values_test.cpp
  eos_bridge_views_test.cpp
  feedback_screen_test.cpp
  grants_repository_test.cpp
  grants_screen_test.cpp
  held_answers.h
  lesson_assessments_provider_test.cpp
  lesson_assessments_test.cpp
  login_screen_test.cpp
  main_navigation_test.cpp
  messenger_fixture.cpp
  messenger_fixture.h
  messenger_notifiers_test.cpp
  messenger_repository_test.cpp
  messenger_screens_test.cpp
  messenger_sync_test.cpp
  mfc_repository_test.cpp
  mfc_screens_test.cpp
  moodle_assignments_test.cpp
  moodle_calendar_test.cpp
  moodle_catalog_test.cpp
  moodle_choice_feedback_models_test.cpp
  moodle_choice_feedback_test.cpp
  moodle_draft_upload_test.cpp
  moodle_files_test.cpp
  moodle_fixture.cpp
  moodle_fixture.h
  moodle_forums_test.cpp
  moodle_grades_test.cpp
  moodle_logout_test.cpp
  moodle_messaging_test.cpp
  moodle_metadata_store_test.cpp
  moodle_models_test.cpp
  moodle_offline_providers_test.cpp
  moodle_people_test.cpp
  moodle_quiz_test.cpp
  moodle_screens.h
  moodle_site_info_test.cpp
  moodle_token_test.cpp
  moodle_transport_test.cpp
  offline_course_archive_test.cpp
  offline_course_download_test.cpp
  offline_course_export_test.cpp
  offline_course_files_test.cpp
  offline_course_import_test.cpp
  offline_course_fixture.h
  offline_course_repository_test.cpp
  offline_course_service_test.cpp
  offline_course_store_test.cpp
  people_screens_test.cpp
  portal_dashboard_test.cpp
  portfolio_pdf_compressor_test.cpp
  portfolio_pdf_samples.h
  portfolio_views_test.cpp
  profile_repository_test.cpp
  profile_screen_test.cpp
  quiz_screens_test.cpp
  profile_session.h
  robco_audio_test.cpp
  saved_activity_html_test.cpp
  saved_courses_screen_test.cpp
  section_refresh_test.cpp
  semester_choice_test.cpp
  settings_screen_test.cpp
  settings_test.cpp
  social_docs_test.cpp
  student_switch_test.cpp
  timetable_presentation_test.cpp
  timetable_repository_test.cpp
  timetable_screen_test.cpp
  timetable_session.h
  timetable_subgroups_screen_test.cpp
  timetable_subgroups_test.cpp
  weather_service_test.cpp
  choice_screen_test.cpp
  forum_screens_test.cpp
  attendance_screens_test.cpp
  assistant_export_grades_test.cpp
  assistant_export_controller_test.cpp)

kelmor_add_sources(KELMOR_TESTS_features features/qml
  CoverPage.qml
  EosNavBarHost.qml
  LessonAssessmentsHost.qml
  LogoutDialogHost.qml
  MfcApplicationHost.qml
  MfcFormHost.qml
  PortfolioFileCardHost.qml
  PortalViewsHost.qml
  RoutePageHost.qml
  SectionScreenHost.qml
  SettingsProbe.qml
  SettingsScreenHost.qml
  SubgroupsScreenHost.qml)

kelmor_add_sources(KELMOR_TESTS_teacher_app teacher_app
  sealed_secret_store_test.cpp
  teacher_account_test_support.h
  teacher_agenda_panel_test.cpp
  teacher_agenda_test.cpp
  teacher_attendance_screen_test.cpp
  teacher_attendance_views_test.cpp
  teacher_agenda_test_support.h
  teacher_cache_codec_test.cpp
  teacher_cache_policies_test.cpp
  teacher_demo_attendance_test.cpp
  teacher_demo_repository_test.cpp
  teacher_course_preparation_test.cpp
  teacher_course_screen_test.cpp
  teacher_communication_test.cpp
  teacher_design_test.cpp
  teacher_diagnostics_test.cpp
  teacher_entry_test.cpp
  teacher_entry_test_support.h
  teacher_fixture.h
  teacher_grade_drafts_test.cpp
  teacher_grading_definition_test.cpp
  teacher_grading_read_test.cpp
  teacher_grading_test.cpp
  teacher_live_moodle_test.cpp
  teacher_live_session_test.cpp
  teacher_live_test_support.h
  teacher_material_files_test.cpp
  teacher_material_reader_test.cpp
  teacher_materials_test.cpp
  teacher_material_test.cpp
  teacher_message_drafts_test.cpp
  teacher_moodle_sso_test.cpp
  teacher_notification_test.cpp
  teacher_offline_attendance_test.cpp
  teacher_offline_live_test.cpp
  teacher_offline_repository_test.cpp
  teacher_offline_screen_test.cpp
  teacher_offline_test_support.h
  teacher_page_test_support.h
  teacher_records_test.cpp
  teacher_reminders_test.cpp
  teacher_repository_test.cpp
  teacher_storage_test.cpp
  teacher_submission_content_test.cpp
  teacher_tools_test.cpp
  teacher_vault_test.cpp
  teacher_workspace_test.cpp
  teacher_communication_screens_test.cpp
  teacher_review_screens_test.cpp
  # Last, so that adding them leaves the earlier unity groups as they were.
  teacher_grade_editor_test.cpp
  teacher_attendance_documents_test.cpp
  teacher_scripted_repository.h
  teacher_submission_detail_test.cpp
  teacher_pdf_pages_test.cpp
  teacher_pdf_samples.h
  teacher_looks.h
  teacher_saved_lists_test.cpp)

kelmor_add_sources(KELMOR_TESTS_teacher_app teacher_app/qml
  AgendaPanelHost.qml
  MaterialHtmlHost.qml
  TeacherGallery.qml)

kelmor_add_sources(KELMOR_TESTS_engine engine
  after_next_frame_test.cpp
  app_sign_in_test.cpp
  engine_test.cpp
  on_demand_module_test.cpp)

kelmor_add_sources(KELMOR_TESTS_storage storage
  app_collections_test.cpp
  collection_test.cpp
  owner_data_deletion_test.cpp
  storage_layout_test.cpp
  store_open_test.cpp
  store_upgrade_guard_test.cpp
  test_records.cpp
  test_records.h)

kelmor_add_sources(KELMOR_TESTS_module_fixture module_fixture
  test_module.cpp)

kelmor_add_sources(KELMOR_TESTS_storage_helper storage_helper
  store_open_helper.cpp)

kelmor_add_sources(KELMOR_TESTS_course_save_helper course_save_helper
  course_save_helper.cpp)

kelmor_add_sources(KELMOR_TESTS_login_alone_helper login_alone_helper
  login_alone_helper.cpp)

kelmor_add_sources(KELMOR_TESTS_host host
  channels_test.cpp
  host_process_test.cpp
  host_rules_test.cpp
  host_window_test.cpp
  linked_module.h
  single_instance_test.cpp
  status_notifier_tray_test.cpp
  toast_xml_test.cpp)

kelmor_add_sources(KELMOR_TESTS_sandbox sandbox
  ardenta_calendar_test.cpp
  ardenta_student_fake_test.cpp
  dmr_fake_test.cpp
  fake_service_test.cpp
  moodle_activity_reads_fake_test.cpp
  moodle_assignments_fake_test.cpp
  moodle_attendance_fake_test.cpp
  moodle_demo_set_test.cpp
  moodle_fake_test.cpp
  moodle_messaging_fake_test.cpp
  moodle_teaching_forums_fake_test.cpp
  sandbox_program_test.cpp
  sandbox_test.cpp
  weather_fake_test.cpp)

kelmor_add_sources(KELMOR_TESTS_test_host test_host
  main.cpp)

kelmor_add_sources(KELMOR_TESTS_keychain keychain
  host_session_integration_test.cpp
  keychain_integration_test.cpp
  keychain_store_test.cpp
  secure_store_messages.h)
