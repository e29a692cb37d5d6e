#pragma once

#include <QLoggingCategory>

// Every log category of the program, one per subsystem, and nowhere else: the engine, the
// host, the plug-ins and the application module all log through these. A category
// "kelmor.<Name>" prints as "[Name] …" once the application's printer is installed, so
// a line never names its subsystem itself. A developer build shows the names listed in
// KELMOR_LOG ("SyncManager,Network", or "*").

// The engine, the host and the native plug-ins.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)         // "Engine"
Q_DECLARE_LOGGING_CATEGORY(lcHost)           // "Host"
Q_DECLARE_LOGGING_CATEGORY(lcAudioPlayer)    // "AudioPlayer"
Q_DECLARE_LOGGING_CATEGORY(lcSecureStorage)  // "SecureStorage"
Q_DECLARE_LOGGING_CATEGORY(lcTray)           // "Tray"
Q_DECLARE_LOGGING_CATEGORY(lcUrlOpener)      // "UrlOpener"

// The application's core.
Q_DECLARE_LOGGING_CATEGORY(lcApp)            // "App": start-up and composition
Q_DECLARE_LOGGING_CATEGORY(lcAsync)          // "Async"
Q_DECLARE_LOGGING_CATEGORY(lcAuth)           // "Auth": session scope, sign-in state, logout
Q_DECLARE_LOGGING_CATEGORY(lcBackgroundSync) // "BackgroundSync"
Q_DECLARE_LOGGING_CATEGORY(lcConfig)         // "Config": preferences, service endpoints
Q_DECLARE_LOGGING_CATEGORY(lcDesktop)        // "Desktop": autostart, desktop notifications
Q_DECLARE_LOGGING_CATEGORY(lcDownloads)      // "Downloads"
Q_DECLARE_LOGGING_CATEGORY(lcNavigation)     // "Navigation": navigator, sections, shell
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)        // "Network"
Q_DECLARE_LOGGING_CATEGORY(lcNotifications)  // "Notifications"
Q_DECLARE_LOGGING_CATEGORY(lcStorage)        // "Storage"
Q_DECLARE_LOGGING_CATEGORY(lcSync)           // "SyncManager"

// The features.
Q_DECLARE_LOGGING_CATEGORY(lcElearning)      // "Elearning": the Moodle client
Q_DECLARE_LOGGING_CATEGORY(lcMessenger)      // "Messenger"
Q_DECLARE_LOGGING_CATEGORY(lcSettings)       // "Settings"
Q_DECLARE_LOGGING_CATEGORY(lcStudyPlan)      // "StudyPlan"
Q_DECLARE_LOGGING_CATEGORY(lcTimetable)      // "Timetable": lessons, reminders, tray line
Q_DECLARE_LOGGING_CATEGORY(lcWeather)        // "Weather"

// The teacher side.
Q_DECLARE_LOGGING_CATEGORY(lcTeacher)        // "Teacher"
