# Every C++ and QML file of the application module, one block per folder (paths from
# app/). A new .cpp, .h or .qml goes into its folder's block, or a new block for a new
# folder; until it does, configuring fails and names the file. Explicit lists, not
# globbing: Qt's code generator reruns whenever a list file changes, so a new Q_OBJECT
# header is seen by the next incremental build.

# composition: the entry point, the sections, the sync run
kelmor_add_sources(KELMOR_APP_FILES .
  app_entry.h
  app_sections.cpp
  app_sections.h
  app_sync_tasks.cpp
  app_sync_tasks.h
  main.cpp)

# the root view
kelmor_add_sources(KELMOR_APP_FILES qml
  DatabaseErrorPage.qml
  KelmorApp.qml
  KelmorPages.qml)

kelmor_add_sources(KELMOR_APP_FILES core/async
  after_next_frame.cpp
  after_next_frame.h
  deferred.h
  event_loop.cpp
  event_loop.h
  fire_and_forget.cpp
  fire_and_forget.h
  owner_operations.cpp
  owner_operations.h
  serial_queue.h
  shared_task.h
  stale_session_exception.cpp
  stale_session_exception.h)

kelmor_add_sources(KELMOR_APP_FILES core/attendance
  attendance_api.cpp
  attendance_api.h
  attendance_check_in_opener.cpp
  attendance_check_in_opener.h
  attendance_csv.cpp
  attendance_csv.h
  attendance_demo_student.h
  attendance_invitation.cpp
  attendance_invitation.h
  attendance_models.cpp
  attendance_models.h
  file_save_dialog.cpp
  file_save_dialog.h)

kelmor_add_sources(KELMOR_APP_FILES core/auth
  auth_manager_notifier.cpp
  auth_manager_notifier.h
  auth_state.cpp
  auth_state.h
  ExpiredRoutePage.qml
  owner_binding.cpp
  owner_binding.h
  owner_id.h
  owner_data_eraser.cpp
  owner_data_eraser.h
  refresh_outcome.cpp
  refresh_outcome.h
  sealed_secret_store.cpp
  sealed_secret_store.h
  secure_store.h
  session_logout_coordinator.cpp
  session_logout_coordinator.h
  session_scope.cpp
  session_scope.h
  session_task_registry.cpp
  session_task_registry.h
  student_session_route.cpp
  student_session_route.h)

kelmor_add_sources(KELMOR_APP_FILES core/config
  diagnostics_config.cpp
  diagnostics_config.h
  preferences.cpp
  preferences.h
  service_endpoints.cpp
  service_endpoints.h)

kelmor_add_sources(KELMOR_APP_FILES core/desktop
  autostart_controller.cpp
  autostart_controller.h
  DesktopFrame.qml
  desktop_wording.h
  freedesktop_notifications.cpp
  freedesktop_notifications.h
  registry_autostart_controller.cpp
  registry_autostart_controller.h
  tray_menu.cpp
  tray_menu.h
  user_registry.h
  window_controls.cpp
  window_controls.h
  WindowButton.qml
  windows_toast_notifications.cpp
  windows_toast_notifications.h
  windows_user_registry.cpp
  xdg_autostart_controller.cpp
  xdg_autostart_controller.h)

kelmor_add_sources(KELMOR_APP_FILES core/html
  depth_guard.cpp
  entities.cpp
  entity_table.cpp
  entity_table.h
  html.h
  node.cpp
  parser.cpp
  plain_text.cpp
  rich_text.cpp
  rich_text.h
  selector.cpp
  selector.h
  serializer.cpp
  tree_internal.h)

kelmor_add_sources(KELMOR_APP_FILES core/json
  json.cpp
  json.h
  json_reader.cpp
  json_reader.h
  loose_values.cpp
  loose_values.h)

kelmor_add_sources(KELMOR_APP_FILES core/lifecycle
  app_lifecycle.cpp
  app_lifecycle.h
  pending_saves.cpp
  pending_saves.h)

kelmor_add_sources(KELMOR_APP_FILES core/logging
  log.cpp
  log.h
  sensitive_data_redactor.cpp
  sensitive_data_redactor.h)

kelmor_add_sources(KELMOR_APP_FILES core/navigation
  ComingLaterPage.qml
  leave_guard.cpp
  leave_guard.h
  LeaveDialog.qml
  nav_config_notifier.cpp
  nav_config_notifier.h
  nav_icon.cpp
  nav_icon.h
  nav_items.cpp
  nav_items.h
  navigator.cpp
  navigator.h
  portal_opener.cpp
  portal_opener.h
  RootStack.qml
  routes.cpp
  routes.h
  section_registry.cpp
  section_registry.h
  SectionNotFound.qml
  SectionPlaceholder.qml
  teacher_entry_opener.cpp
  teacher_entry_opener.h)

kelmor_add_sources(KELMOR_APP_FILES core/network
  api_failure.cpp
  api_failure.h
  app_error.cpp
  app_error.h
  app_error_mapper.cpp
  app_error_mapper.h
  ardenta_api_client.cpp
  ardenta_api_client.h
  form_encoding.cpp
  form_encoding.h
  http_client.cpp
  http_client.h
  moodle_capabilities.cpp
  moodle_capabilities.h
  repository_support.cpp
  repository_support.h
  secret_names.cpp
  secret_names.h
  server_reachability.cpp
  server_reachability.h
  transport_error.cpp
  transport_error.h
  trusted_uri_policy.cpp
  trusted_uri_policy.h
  trusted_uri_policy_provider.cpp
  university_repository.cpp
  university_repository.h)

kelmor_add_sources(KELMOR_APP_FILES core/network/models
  api_dates.cpp
  api_dates.h
  auth_models.cpp
  auth_models.h
  calendar_models.cpp
  calendar_models.h
  course_semester.cpp
  course_semester.h
  exam_models.cpp
  exam_models.h
  grant_models.cpp
  grant_models.h
  model_error.cpp
  model_error.h
  model_reading.cpp
  model_reading.h
  portfolio_models.cpp
  portfolio_models.h
  progress_models.cpp
  progress_models.h
  social_models.cpp
  social_models.h
  student_models.cpp
  student_models.h)

kelmor_add_sources(KELMOR_APP_FILES core/platform
  app_version.cpp
  app_version.h
  clipboard.cpp
  clipboard.h
  file_opener.cpp
  file_opener.h
  file_share_service.cpp
  file_share_service.h
  FileDialogLook.qml
  open_files_dialog.cpp
  open_files_dialog.h
  OpenFilesDialog.qml
  qml_open_files_dialog.cpp
  qml_open_files_dialog.h
  qml_save_path_dialog.cpp
  qml_save_path_dialog.h
  qt_texts.cpp
  qt_texts.h
  save_path_dialog.h
  SavePathDialog.qml
  url_launcher.cpp
  url_launcher.h)

kelmor_add_sources(KELMOR_APP_FILES core/services
  background_sync_policy.cpp
  background_sync_policy.h
  background_sync_service.cpp
  background_sync_service.h
  conversation_poll.h
  foreground_polling.cpp
  foreground_polling.h
  notification_service.cpp
  notification_service.h
  saved_courses_access.cpp
  saved_courses_access.h
  session_work.cpp
  session_work.h)

kelmor_add_sources(KELMOR_APP_FILES core/startup
  app_startup.cpp
  app_startup.h
  root_pages.cpp
  root_pages.h)

kelmor_add_sources(KELMOR_APP_FILES core/state
  core_providers.cpp
  core_providers.h
  notification_payload.cpp
  notification_payload.h
  provider_container.cpp
  provider_container.h
  session_scoped.cpp
  session_scoped.h)

kelmor_add_sources(KELMOR_APP_FILES core/storage
  app_database_provider.cpp
  app_database_provider.h
  app_storage_paths.cpp
  app_storage_paths.h
  collection.h
  collection_catalogue.cpp
  collection_catalogue.h
  collection_schema.h
  database_maintenance.cpp
  database_maintenance.h
  field_traits.h
  file_lock.cpp
  file_lock.h
  object_store.cpp
  object_store.h
  off_thread.h
  owner_cache_service.cpp
  owner_cache_service.h
  owner_query.h
  required.h
  safe_delete.cpp
  safe_delete.h
  schema_builder.h
  storage_space.cpp
  storage_space.h
  store_error.cpp
  store_error.h
  store_upgrade_guard.cpp
  store_upgrade_guard.h
  temp_file_pruner.cpp
  temp_file_pruner.h
  value_codec.cpp
  value_codec.h)

kelmor_add_sources(KELMOR_APP_FILES core/sync
  moodle_metadata_sync.cpp
  moodle_metadata_sync.h
  sync_manager.cpp
  sync_manager.h)

kelmor_add_sources(KELMOR_APP_FILES core/theme
  kelm_colors.cpp
  kelm_colors.h
  kelm_motion.cpp
  kelm_motion.h
  kelm_palette.cpp
  kelm_palette.h
  kelm_theme.cpp
  kelm_theme.h
  KelmAppBar.qml
  KelmBusyIndicator.qml
  KelmButton.qml
  KelmCard.qml
  KelmCheckBox.qml
  KelmChip.qml
  KelmComboBox.qml
  KelmDatePicker.qml
  KelmDateRangePicker.qml
  KelmDialog.qml
  KelmDivider.qml
  KelmEdgeProgress.qml
  KelmFab.qml
  KelmFocusFollow.qml
  KelmFocusHold.qml
  KelmFocusRing.qml
  KelmFocusReturn.qml
  KelmHeaderBackground.qml
  KelmHero.qml
  KelmHeroIconButton.qml
  KelmHeroChip.qml
  KelmHeroTabs.qml
  KelmHoldTop.qml
  KelmLinkButtons.qml
  KelmMenu.qml
  KelmMenuItem.qml
  KelmMetrics.qml
  KelmOutlineIcon.qml
  KelmPopup.qml
  KelmProgressBar.qml
  KelmRadioButton.qml
  KelmSegmentedButton.qml
  KelmSheet.qml
  KelmSnackBar.qml
  KelmSwitch.qml
  KelmTextField.qml
  KelmThemeScope.qml
  KelmTopBand.qml
  KelmToolTip.qml
  KelmViewFocusRing.qml
  KelmWobble.qml
  KelmToolButton.qml)

kelmor_add_sources(KELMOR_APP_FILES core/time
  date_time.cpp
  date_time.h
  periodic_timer.h
  qml_one_shot.cpp
  qml_one_shot.h
  scheduler.cpp
  scheduler.h)

kelmor_add_sources(KELMOR_APP_FILES core/utils
  atomic_file.cpp
  atomic_file.h
  download_save.cpp
  download_save.h
  file_paths.cpp
  file_paths.h
  heap_policy.cpp
  heap_policy.h
  image_signature.cpp
  image_signature.h
  kelmor_date_utils.cpp
  kelmor_date_utils.h
  minute_ticker.cpp
  minute_ticker.h
  network_messages.cpp
  network_messages.h
  private_files.cpp
  private_files.h
  result.h
  russian_words.cpp
  russian_words.h
  student_photo.cpp
  student_photo.h)

kelmor_add_sources(KELMOR_APP_FILES core/widgets
  crt_scanline_painter.cpp
  crt_scanline_painter.h
  snack_bars.cpp
  snack_bars.h
  SnackBarHost.qml
  TerminalOverlay.qml
  TerminalOverlayTint.qml
  TerminalSkin.qml)

kelmor_add_sources(KELMOR_APP_FILES features
  app_collections.cpp
  owner_data_eraser.cpp)

kelmor_add_sources(KELMOR_APP_FILES features/achievements
  AchievementCard.qml
  achievements_controller.cpp
  achievements_controller.h
  AchievementDirectionSection.qml
  achievements_presentation.cpp
  achievements_presentation.h
  achievements_repository.cpp
  achievements_repository.h
  achievements_schema.cpp
  achievements_schema.h
  achievements_service.cpp
  achievements_service.h
  portfolio_contract.cpp
  portfolio_contract.h
  portfolio_pdf_compressor.cpp
  portfolio_pdf_compressor.h
  AchievementsScreen.qml
  create_achievement_controller.cpp
  create_achievement_controller.h
  CreateAchievementScreen.qml
  PortfolioFileCard.qml
  PortfolioIcon.qml)

kelmor_add_sources(KELMOR_APP_FILES features/audio
  robco_audio_player.cpp
  robco_audio_player.h)

kelmor_add_sources(KELMOR_APP_FILES features/auth
  login_control.cpp
  login_control.h
  login_controller.cpp
  login_controller.h
  LoginButton.qml
  LoginField.qml
  LoginIcon.qml
  LoginScreen.qml
  LoginSwitch.qml
  native_login_screen.cpp
  native_login_screen.h)

kelmor_add_sources(KELMOR_APP_FILES features/attendance
  AttendanceBar.qml
  attendance_check_in_controller.cpp
  attendance_check_in_controller.h
  AttendanceCheckInScreen.qml
  AttendanceIcon.qml
  student_attendance_history_controller.cpp
  student_attendance_history_controller.h
  StudentAttendanceHistoryScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES features/career
  CareerAddDialog.qml
  career_controller.cpp
  career_controller.h
  CareerIcon.qml
  career_repository.cpp
  career_repository.h
  CareerScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES features/dmr
  dmr_api_client.cpp
  dmr_api_client.h
  dmr_identity.h
  dmr_metadata_store.cpp
  dmr_metadata_store.h
  dmr_record_book.cpp
  dmr_record_book.h
  dmr_student_photo_client.cpp
  dmr_student_photo_client.h)

kelmor_add_sources(KELMOR_APP_FILES features/education
  education_controller.cpp
  education_controller.h
  education_presentation.cpp
  education_presentation.h
  education_repository.cpp
  education_repository.h
  education_schema.cpp
  education_schema.h
  EducationScreen.qml
  StudyPlanSemesterCard.qml)

kelmor_add_sources(KELMOR_APP_FILES features/mfc
  MfcApplicationInfo.qml
  MfcApplicationScreen.qml
  MfcApprovalList.qml
  MfcApprovalStep.qml
  MfcCommentTile.qml
  MfcErrorView.qml
  MfcFormField.qml
  MfcIcon.qml
  MfcScreen.qml
  MfcServiceFormScreen.qml
  MfcSheetAction.qml
  mfc_application_controller.cpp
  mfc_application_controller.h
  mfc_application_detail.cpp
  mfc_application_detail.h
  mfc_controller.cpp
  mfc_controller.h
  mfc_document_file.cpp
  mfc_document_file.h
  mfc_models.cpp
  mfc_models.h
  mfc_repository.cpp
  mfc_repository.h
  mfc_service_form_controller.cpp
  mfc_service_form_controller.h)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/activities
  activity_api.h
  choice_api.cpp
  choice_api.h
  choice_controller.cpp
  choice_controller.h
  ChoiceScreen.qml
  choice_reading.cpp
  CourseActivityScreen.qml
  course_activity_controller.cpp
  course_activity_controller.h
  elearning_choice_feedback.cpp
  feedback_api.cpp
  feedback_api.h
  feedback_controller.cpp
  feedback_controller.h
  FeedbackItemView.qml
  feedback_reading.cpp
  FeedbackScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/assignments
  AssignmentDetailScreen.qml
  AssignmentFileEditorSheet.qml
  assignment_api.cpp
  assignment_api.h
  assignment_detail_controller.cpp
  assignment_detail_controller.h
  assignment_detail_controller_files.cpp
  assignment_file_changes.cpp
  assignment_file_changes.h
  assignment_file_editor.cpp
  assignment_file_editor.h
  assignment_file_policy.cpp
  assignment_file_policy.h
  assignment_submission_content.cpp
  assignment_submission_content.h
  elearning_assignments.cpp)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/calendar
  calendar_api.h
  calendar_event.cpp
  calendar_event.h
  elearning_calendar.cpp)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/client
  activity_replies.cpp
  activity_replies.h
  course_export_sanitizer.cpp
  course_export_sanitizer.h
  elearning_api_client.cpp
  elearning_api_client.h
  elearning_draft_upload.cpp
  elearning_files.cpp
  elearning_recent.cpp
  elearning_site_info.cpp
  moodle_draft_upload.cpp
  moodle_draft_upload.h
  moodle_failure.cpp
  moodle_failure.h
  moodle_image_provider.cpp
  moodle_image_provider.h
  moodle_metadata_store.cpp
  moodle_metadata_store.h
  moodle_values.cpp
  moodle_values.h)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/courses
  CourseDetailScreen.qml
  CourseIcon.qml
  CourseOfflinePanel.qml
  SavedCourseLearningStateScreen.qml
  SavedCoursesScreen.qml
  course_api.h
  course_detail_controller.cpp
  course_detail_controller.h
  course_detail_controller_assignment.cpp
  course_detail_controller_files.cpp
  course_detail_controller_modules.cpp
  course_detail_controller_offline.cpp
  course_detail_controller_source.cpp
  course_module_actions.cpp
  course_module_actions.h
  elearning_course_catalog.cpp
  moodle_course_models.cpp
  moodle_course_models.h
  saved_course_learning_state_controller.cpp
  saved_course_learning_state_controller.h
  saved_courses_controller.cpp
  saved_courses_controller.h)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/files
  elearning_private_files.cpp
  files_api.h
  MoodleFileRow.qml
  MoodleFileSheet.qml
  MoodleSheetAction.qml
  private_files_controller.cpp
  private_files_controller.h
  PrivateFilesScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/forums
  elearning_forums.cpp
  forum_api.h
  forum_controller.cpp
  forum_controller.h
  forum_screen_parts.cpp
  forum_screen_parts.h
  ForumAuthor.qml
  ForumDiscussionsScreen.qml
  ForumPostsScreen.qml
  ForumStateView.qml
  ForumTopBar.qml
  moodle_forum_api.cpp
  moodle_forum_api.h
  moodle_forum_models.cpp
  moodle_forum_models.h
  moodle_forum_reading.cpp
  NewDiscussionDialog.qml)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/grades
  elearning_grades.cpp
  grades_api.h
  moodle_grade_item.cpp
  moodle_grade_item.h)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/messenger
  chat_controller.cpp
  chat_controller.h
  ChatBubble.qml
  ChatScreen.qml
  ContactRequestsDialog.qml
  ConversationRow.qml
  elearning_messaging.cpp
  message_text.cpp
  message_text.h
  messaging_api.cpp
  messaging_api.h
  messaging_cache_policy.cpp
  messaging_cache_policy.h
  messaging_models.cpp
  messaging_models.h
  messaging_reading.cpp
  messaging_reading.h
  messenger_api.h
  messenger_conversation_sync.cpp
  messenger_dashboard_controller.cpp
  messenger_dashboard_controller.h
  messenger_poll_source.cpp
  messenger_poll_source.h
  messenger_polling_service.cpp
  messenger_polling_service.h
  messenger_repository.cpp
  messenger_repository.h
  messenger_schema.cpp
  messenger_schema.h
  MessengerDashboardScreen.qml
  MessengerEmptyNote.qml
  offline_messenger_notifiers.cpp
  offline_messenger_notifiers.h
  RoundGlyphButton.qml)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/people
  elearning_people.cpp
  moodle_user.cpp
  moodle_user.h
  moodle_user_search.h
  people_api.h
  people_reading.cpp
  PersonAvatar.qml
  ProfileDetailRow.qml
  teacher_lookup.cpp
  teacher_lookup.h
  teacher_lookup_controller.cpp
  teacher_lookup_controller.h
  TeacherLookupScreen.qml
  user_profile_controller.cpp
  user_profile_controller.h
  UserProfileScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/portal
  CourseTeachers.qml
  DashboardCourseCard.qml
  DeadlineTile.qml
  ElearningDashboardScreen.qml
  EosCourseCabinetCard.qml
  EosDeadlinesView.qml
  EosHero.qml
  EosHeroTabs.qml
  EosNavBar.qml
  GradePill.qml
  HeroActionButton.qml
  MoodleGradesScreen.qml
  OverviewGradesScreen.qml
  SavedActivityHtmlView.qml
  SavedMoodleNotice.qml
  TeacherChip.qml
  course_cabinet_card_controller.cpp
  course_cabinet_card_controller.h
  course_teachers.cpp
  course_teachers.h
  elearning_dashboard_controller.cpp
  elearning_dashboard_controller.h
  eos_deadlines_controller.cpp
  eos_deadlines_controller.h
  moodle_avatar_provider.cpp
  moodle_avatar_provider.h
  overview_grades_controller.cpp
  overview_grades_controller.h
  portal_dashboard_presentation.cpp
  portal_dashboard_presentation.h
  portal_moodle_reads.cpp
  portal_moodle_reads.h
  saved_activity_html_controller.cpp
  saved_activity_html_controller.h
  teacher_chip_controller.cpp
  teacher_chip_controller.h)

kelmor_add_sources(KELMOR_APP_FILES features/elearning/quiz
  QuizAttemptScreen.qml
  QuizChoiceBox.qml
  QuizDetailScreen.qml
  QuizPageFrame.qml
  QuizQuestionCard.qml
  QuizReviewScreen.qml
  QuizSummaryScreen.qml
  elearning_quiz.cpp
  moodle_question_parser.cpp
  moodle_question_parser.h
  moodle_quiz_api.cpp
  moodle_quiz_api.h
  moodle_quiz_models.cpp
  moodle_quiz_models.h
  quiz_api.h
  quiz_attempt_api.h
  quiz_attempt_controller.cpp
  quiz_attempt_controller.h
  quiz_attempt_notifier.cpp
  quiz_attempt_notifier.h
  quiz_detail_controller.cpp
  quiz_detail_controller.h
  quiz_draft_store.cpp
  quiz_draft_store.h
  quiz_review_controller.cpp
  quiz_review_controller.h
  quiz_review_text.cpp
  quiz_review_text.h
  quiz_screen_texts.cpp
  quiz_screen_texts.h
  quiz_summary_controller.cpp
  quiz_summary_controller.h)

kelmor_add_sources(KELMOR_APP_FILES features/offline_courses
  course_activity_reader.cpp
  course_contents_loading.cpp
  course_activity_snapshot.cpp
  course_activity_snapshot.h
  course_chest_service.cpp
  course_chest_service.h
  course_chest_sync.cpp
  course_chest_sync.h
  course_download_engine.cpp
  course_offline_panel.cpp
  course_offline_panel.h
  interrupted_save_cleanup.cpp
  interrupted_save_cleanup.h
  moodle_file_cache.cpp
  moodle_file_cache.h
  moodle_file_downloads.cpp
  moodle_file_downloads.h
  moodle_offline_providers.cpp
  moodle_offline_providers.h
  offline_course_download.h
  offline_course_manifest.cpp
  offline_course_manifest.h
  offline_course_operation_lock.cpp
  offline_course_operation_lock.h
  offline_course_policy.cpp
  offline_course_policy.h
  offline_course_repository.cpp
  offline_course_repository.h
  offline_course_schema.cpp
  offline_course_schema.h
  offline_course_service.cpp
  offline_course_service.h
  offline_course_status.cpp
  offline_course_status.h
  offline_file_policy.cpp
  offline_file_policy.h
  offline_learning_state.cpp
  saved_course_catalog.cpp
  saved_course_catalog.h)

kelmor_add_sources(KELMOR_APP_FILES features/course_archive
  course_archive_reader.cpp
  course_archive_reader.h
  course_archive_zip.cpp
  course_archive_zip.h
  offline_course_archive.cpp
  offline_course_archive.h
  offline_course_export.cpp
  offline_course_export.h
  offline_course_import.cpp
  offline_course_import.h
  shareable_activity.cpp
  shareable_activity.h)

kelmor_add_sources(KELMOR_APP_FILES features/assistant_export
  AssistantExportScreen.qml
  assignment_export.cpp
  assignment_export.h
  assistant_export_controller.cpp
  assistant_export_controller.h
  cabinet_export.cpp
  cabinet_export.h
  drive_answers.cpp
  drive_answers.h
  drive_documents.cpp
  drive_documents.h
  export_controller.cpp
  export_controller.h
  export_failure.h
  export_model.cpp
  export_model.h
  google_authorization.cpp
  google_authorization.h
  loopback_request.cpp
  loopback_request.h
  moodle_grades_export.cpp
  moodle_grades_export.h
  session_export.cpp
  session_export.h)

kelmor_add_sources(KELMOR_APP_FILES features/eos_bridge
  CourseLinkChip.qml
  CourseLinksScreen.qml
  CoursePickerHeading.qml
  CoursePickerScreen.qml
  CoursePickerTile.qml
  EosGradeBridge.qml
  EosPortalSummary.qml
  course_links_controller.cpp
  course_links_controller.h
  course_picker_controller.cpp
  course_picker_controller.h
  eos_bridge_model.cpp
  eos_bridge_model.h
  eos_bridge_models.cpp
  eos_bridge_models.h
  eos_bridge_notifier.cpp
  eos_bridge_notifier.h
  eos_bridge_presentation.cpp
  eos_bridge_presentation.h
  moodle_course_score.cpp
  moodle_course_score.h
  subject_course_matcher.cpp
  subject_course_matcher.h)

kelmor_add_sources(KELMOR_APP_FILES features/exams
  ExamCard.qml
  exams_controller.cpp
  exams_controller.h
  exams_presentation.cpp
  exams_presentation.h
  exams_repository.cpp
  exams_repository.h
  exams_schema.cpp
  exams_schema.h
  ExamsScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES features/grades
  GradeCard.qml
  grades_controller.cpp
  grades_controller.h
  grades_presentation.cpp
  grades_presentation.h
  grades_repository.cpp
  grades_repository.h
  grades_schema.cpp
  grades_schema.h
  GradesScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES features/finances
  FinancesScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES features/grants
  GrantAssignmentCard.qml
  GrantCandidateCard.qml
  GrantChip.qml
  GrantPaymentCard.qml
  GrantPlaceholder.qml
  GrantSectionHeader.qml
  grants_controller.cpp
  grants_controller.h
  grants_presentation.cpp
  grants_presentation.h
  grants_repository.cpp
  grants_repository.h
  grants_schema.cpp
  grants_schema.h
  GrantsScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES features/profile
  dmr_student_info_repository.cpp
  dmr_student_info_repository.h
  KelmInfoSection.qml
  KelmStudySection.qml
  photo_troubleshooter_controller.cpp
  photo_troubleshooter_controller.h
  PhotoTroubleshooterScreen.qml
  profile_controller.cpp
  profile_controller.h
  profile_presentation.cpp
  profile_presentation.h
  profile_repository.cpp
  profile_repository.h
  profile_schema.cpp
  profile_schema.h
  ProfileAvatar.qml
  ProfilePortalCard.qml
  ProfileScreen.qml
  student_photo_provider.cpp
  student_photo_provider.h)

kelmor_add_sources(KELMOR_APP_FILES features/semesters
  RecordIcon.qml
  semester_choice.cpp
  semester_choice.h
  semester_repository.cpp
  semester_repository.h
  semester_schema.cpp
  semester_schema.h
  SemesterRecordsPage.qml
  SemesterSelector.qml)

kelmor_add_sources(KELMOR_APP_FILES features/settings
  course_logout_decision.h
  SavedCoursesLogoutDialog.qml
  settings_catalogue.h
  settings_controller.cpp
  settings_controller.h
  settings_notifier.cpp
  settings_notifier.h
  settings_repository.cpp
  settings_repository.h
  settings_state.cpp
  settings_state.h
  SettingsIcon.qml
  SettingsScreen.qml
  theme_mode.h)

kelmor_add_sources(KELMOR_APP_FILES features/social_docs
  SocialDocCard.qml
  SocialDocsIcon.qml
  SocialDocsScreen.qml
  social_docs_controller.cpp
  social_docs_controller.h
  social_docs_repository.cpp
  social_docs_repository.h
  social_docs_schema.cpp
  social_docs_schema.h)

kelmor_add_sources(KELMOR_APP_FILES features/timetable
  assessment_kinds.cpp
  assessment_kinds.h
  EosDeadlineChip.qml
  EosLessonBridge.qml
  lesson_assessment_details_controller.cpp
  lesson_assessment_details_controller.h
  lesson_assessments.cpp
  lesson_assessments.h
  lesson_assessments_provider.cpp
  lesson_assessments_provider.h
  lesson_teacher_link.cpp
  lesson_teacher_link.h
  LessonAssessmentDetails.qml
  next_class_notification_service.cpp
  next_class_notification_service.h
  next_lesson_label.cpp
  next_lesson_label.h
  SubgroupChoiceChips.qml
  timetable_controller.cpp
  timetable_controller.h
  timetable_presentation.cpp
  timetable_presentation.h
  timetable_repository.cpp
  timetable_repository.h
  timetable_schema.cpp
  timetable_schema.h
  timetable_subgroups.cpp
  timetable_subgroups.h
  timetable_subgroups_controller.cpp
  timetable_subgroups_controller.h
  TimetableDayCard.qml
  TimetableDayView.qml
  TimetableGap.qml
  TimetableIcon.qml
  TimetableLessonSheet.qml
  TimetableScreen.qml
  TimetableSubgroupHint.qml
  TimetableSubgroupsScreen.qml
  TimetableTypeChip.qml
  TimetableWeatherChip.qml
  TimetableWeatherSheet.qml)

kelmor_add_sources(KELMOR_APP_FILES features/tutorial
  tutorial_notifier.cpp
  tutorial_notifier.h)

kelmor_add_sources(KELMOR_APP_FILES features/weather
  weather_models.cpp
  weather_models.h
  weather_service.cpp
  weather_service.h)

kelmor_add_sources(KELMOR_APP_FILES shell
  main_navigation_controller.cpp
  main_navigation_controller.h
  MainNavigationScreen.qml
  nav_geometry.cpp
  nav_geometry.h
  nav_shell_controller.cpp
  nav_shell_controller.h
  NavBarItem.qml
  NavDropPlaceholder.qml
  NavPanelChip.qml
  NavShell.qml
  RetryDialog.qml
  tutorial_overlay_items.cpp
  tutorial_overlay_items.h
  TutorialHand.qml
  TutorialOverlay.qml)

kelmor_add_sources(KELMOR_APP_FILES teacher_app/data
  teacher_attendance_documents.cpp
  teacher_attendance_documents.h
  teacher_attendance_queue.cpp
  teacher_attendance_queue.h
  teacher_cache_codec.cpp
  teacher_cache_codec.h
  teacher_cache_policies.cpp
  teacher_cache_policies.h
  teacher_course_file.cpp
  teacher_course_file.h
  teacher_demo_attendance.cpp
  teacher_demo_attendance.h
  teacher_demo_data.cpp
  teacher_demo_data.h
  teacher_demo_repository.cpp
  teacher_demo_repository.h
  teacher_draft_records.cpp
  teacher_draft_records.h
  teacher_failure.cpp
  teacher_failure.h
  teacher_grade_draft.cpp
  teacher_grade_draft.h
  teacher_grading.cpp
  teacher_grading.h
  teacher_grading_definition.cpp
  teacher_grading_definition.h
  teacher_grading_definition_loader.cpp
  teacher_grading_definition_loader.h
  teacher_grading_read.cpp
  teacher_grading_read.h
  teacher_grading_replies.cpp
  teacher_live_materials.cpp
  teacher_live_moodle.cpp
  teacher_live_reads.cpp
  teacher_live_replies.cpp
  teacher_live_replies.h
  teacher_live_repository.cpp
  teacher_live_repository.h
  teacher_live_support.h
  teacher_maintenance.cpp
  teacher_maintenance.h
  teacher_material_html.cpp
  teacher_material_html.h
  teacher_material_store.cpp
  teacher_material_store.h
  teacher_moodle_sso.cpp
  teacher_moodle_sso.h
  teacher_moodle_site.cpp
  teacher_moodle_sso_callback.cpp
  teacher_moodle_sso_callback.h
  teacher_offline_context.h
  teacher_offline_files.cpp
  teacher_offline_files.h
  teacher_offline_repository.cpp
  teacher_offline_repository.h
  teacher_offline_storage.cpp
  teacher_reading.cpp
  teacher_reading.h
  teacher_records.cpp
  teacher_records.h
  teacher_repository.cpp
  teacher_repository.h
  teacher_submission_content.cpp
  teacher_submission_content.h
  teacher_urls.cpp
  teacher_urls.h
  teacher_vault.cpp
  teacher_vault.h
  teacher_vault_document.cpp
  teacher_vault_document.h)

kelmor_add_sources(KELMOR_APP_FILES teacher_app/domain
  teacher_agenda.cpp
  teacher_agenda.h
  teacher_agenda_load.h
  teacher_agenda_moodle.cpp
  teacher_agenda_prefetch.h
  teacher_communication.cpp
  teacher_communication.h
  teacher_communication_replies.cpp
  teacher_communication_replies.h
  teacher_demo_stores.h
  teacher_diagnostics.cpp
  teacher_diagnostics.h
  teacher_grade_drafts.cpp
  teacher_grade_drafts.h
  teacher_message_drafts.cpp
  teacher_message_drafts.h
  teacher_notification_target.cpp
  teacher_notification_target.h
  teacher_reminder_manifest.cpp
  teacher_reminder_manifest.h
  teacher_reminders.cpp
  teacher_reminders.h)

kelmor_add_sources(KELMOR_APP_FILES teacher_app/presentation/attendance
  teacher_attendance_audit_controller.cpp
  teacher_attendance_audit_controller.h
  teacher_attendance_controller.cpp
  teacher_attendance_controller.h
  teacher_attendance_report_controller.cpp
  teacher_attendance_report_controller.h
  teacher_projection_controller.cpp
  teacher_projection_controller.h
  TeacherAttendanceAuditScreen.qml
  TeacherAttendanceJournal.qml
  TeacherAttendanceReportScreen.qml
  TeacherAttendanceScreen.qml
  TeacherPeriodDialog.qml
  TeacherProjectionScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES teacher_app/presentation/communication
  teacher_communication_screens.cpp
  teacher_communication_screens.h
  teacher_message_editor.cpp
  teacher_message_editor.h
  TeacherCommunicationScreen.qml
  TeacherDiscussionScreen.qml
  TeacherForumScreen.qml
  TeacherMessageEditor.qml)

kelmor_add_sources(KELMOR_APP_FILES teacher_app/presentation/grading
  SubmissionScreen.qml
  teacher_grade_editor.cpp
  teacher_grade_editor.h
  teacher_grading_definition_screen.cpp
  teacher_grading_definition_screen.h
  teacher_review_queue.cpp
  teacher_review_queue.h
  teacher_submission_detail.cpp
  teacher_submission_detail.h
  teacher_submission_screen.cpp
  teacher_submission_screen.h
  TeacherGradeEditorScreen.qml
  TeacherGradingDefinitionButton.qml
  TeacherGradingDefinitionScreen.qml
  TeacherReviewQueueScreen.qml
  TeacherSubmissionDetailScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES teacher_app/presentation/kit
  AsyncList.qml
  DemoBanner.qml
  teacher_appearance.cpp
  teacher_appearance.h
  teacher_pending_list.cpp
  teacher_pending_list.h
  teacher_screen_request.cpp
  teacher_screen_request.h
  teacher_theme.cpp
  teacher_theme.h
  teacher_version.cpp
  teacher_version.h
  TeacherAppBar.qml
  TeacherBrand.qml
  TeacherButton.qml
  TeacherCard.qml
  TeacherChoiceChip.qml
  TeacherComboBox.qml
  TeacherDialog.qml
  TeacherDropDown.qml
  TeacherIcon.qml
  TeacherIconButton.qml
  TeacherNavigationRow.qml
  TeacherNotice.qml
  TeacherPresentation.qml
  TeacherSearchField.qml
  TeacherSectionTitle.qml
  TeacherSheet.qml
  TeacherSwitchMark.qml
  TeacherSwitchRow.qml
  TeacherTextPreference.qml
  TeacherTextSheet.qml
  TeacherToolTip.qml
  TeacherVersionInfo.qml)

kelmor_add_sources(KELMOR_APP_FILES teacher_app/presentation/materials
  teacher_material_blocks.cpp
  teacher_material_blocks.h
  teacher_material_html_model.cpp
  teacher_material_html_model.h
  teacher_material_reader.cpp
  teacher_material_reader.h
  teacher_materials_controller.cpp
  teacher_materials_controller.h
  teacher_pdf_pages.cpp
  teacher_pdf_pages.h
  teacher_quiz_controller.cpp
  teacher_quiz_controller.h
  TeacherActivityScreen.qml
  TeacherMaterialHtml.qml
  TeacherMaterialReaderScreen.qml
  TeacherMaterialsScreen.qml
  TeacherPdfView.qml
  TeacherQuizScreen.qml
  TeacherZoomView.qml)

kelmor_add_sources(KELMOR_APP_FILES teacher_app/presentation/tools
  teacher_diagnostics_screen.cpp
  teacher_diagnostics_screen.h
  teacher_moodle_connect.cpp
  teacher_moodle_connect.h
  teacher_offline_status.cpp
  teacher_offline_status.h
  teacher_preparation.cpp
  teacher_preparation.h
  teacher_storage_screen.cpp
  teacher_storage_screen.h
  TeacherDiagnosticReportScreen.qml
  TeacherDiagnosticsScreen.qml
  TeacherMoodleConnectScreen.qml
  TeacherOfflineBanner.qml
  TeacherOfflineScreen.qml
  TeacherPrepareCourse.qml
  TeacherPrepareSchedule.qml
  TeacherStoragePanel.qml
  TeacherStorageScreen.qml)

kelmor_add_sources(KELMOR_APP_FILES teacher_app/presentation/workspace
  LessonCard.qml
  LessonRow.qml
  teacher_agenda_panel.cpp
  teacher_agenda_panel.h
  teacher_course_screen.cpp
  teacher_course_screen.h
  teacher_entry_controller.cpp
  teacher_entry_controller.h
  teacher_notification_host.cpp
  teacher_notification_host.h
  teacher_notification_navigation.cpp
  teacher_notification_navigation.h
  teacher_notification_timetable.cpp
  teacher_notification_timetable.h
  teacher_workspace_controller.cpp
  teacher_workspace_controller.h
  TeacherAgendaCard.qml
  TeacherAgendaPanel.qml
  TeacherCourseCard.qml
  TeacherCourseChooser.qml
  TeacherCourseScreen.qml
  TeacherCoursesSection.qml
  TeacherEntryScreen.qml
  TeacherNavBar.qml
  TeacherNotificationTimetableScreen.qml
  TeacherScheduleSection.qml
  TeacherSettingsSection.qml
  TeacherTodaySection.qml
  TeacherWorkspace.qml
  TeacherWorkspaceCourseCard.qml
  TeachingAction.qml)
