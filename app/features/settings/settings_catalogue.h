#pragma once

// Every user setting, one line each: the field that holds it in SettingsState (and the
// name views change it by), its type, its key in the preferences and its default, the
// value of an absent key. Nothing writes a default just to fill a key.
//
// From this list follow the descriptors setting::<field> (settings_state.h), the
// fields of SettingsState and SettingsChange, SettingsRepository::get/set and the
// notifier's change() table. To add a setting, add its line here and, for views, its
// Q_PROPERTY in SettingsState; a type not yet listed in settings_repository.h also needs
// its StoredForm there. Keys are stored in users' files: never rename one.
//
// X(field, Type, "key", default)
#define KELMOR_USER_SETTINGS(X)                                                                   \
    X(themeMode, ThemeMode, "settings_theme_mode", ThemeMode::System)                             \
    X(startTabId, std::optional<QString>, "settings_start_tab", std::nullopt)                     \
    X(notificationsEnabled, bool, "settings_notifications_enabled", false)                        \
    X(notificationSound, bool, "settings_notification_sound", true)                               \
    X(notificationVibrate, bool, "settings_notification_vibrate", true)                           \
    X(isFalloutTheme, bool, "settings_fallout_theme", false)                                      \
    X(isFalloutAudioEnabled, bool, "settings_fallout_audio", true)                                \
    X(isFalloutCrtEnabled, bool, "settings_fallout_crt", true)                                    \
    X(scrollToToday, bool, "settings_scroll_to_today", true)                                      \
    X(timetableDayView, bool, "settings_timetable_day_view", true)                                \
    X(timetableSubgroups, SubgroupChoices, "settings_timetable_subgroups", SubgroupChoices{})     \
    X(nextClassNotificationEnabled, bool, "settings_next_class_notif_enabled", false)             \
    X(nextClassLeadMinutes, int, "settings_next_class_lead_minutes", 60)                          \
    X(nextClassDismissMinutes, int, "settings_next_class_dismiss_minutes", 5)                     \
    X(nextClassRepeatMinutes, int, "settings_next_class_repeat_minutes", 0)                       \
    X(lastSelectedSemester, int, "settings_last_selected_semester", 6)                            \
    X(runOnStartup, bool, "settings_run_on_startup", true)                                        \
    X(hideToTrayOnClose, bool, "settings_hide_to_tray_on_close", true)                            \
    X(hideToTrayOnStartup, bool, "settings_hide_to_tray_on_startup", false)                       \
    X(advancedSettingsEnabled, bool, "settings_advanced_enabled", false)
