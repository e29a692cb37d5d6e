#pragma once

#include <QLatin1String>

// The preference keys of the user settings and their defaults. A key that is absent
// means its default; nothing writes a default just to fill a key. Code that reads one of
// these keys straight from the preferences (tray, window close, autostart, reminders)
// uses the same constants so that every reader agrees on the default.
namespace kelmor::settings_keys {

inline constexpr QLatin1String kThemeMode{"settings_theme_mode"};
inline constexpr QLatin1String kStartTab{"settings_start_tab"};
inline constexpr QLatin1String kNotificationsEnabled{"settings_notifications_enabled"};
inline constexpr QLatin1String kNotificationSound{"settings_notification_sound"};
inline constexpr QLatin1String kNotificationVibrate{"settings_notification_vibrate"};
inline constexpr QLatin1String kFalloutTheme{"settings_fallout_theme"};
inline constexpr QLatin1String kFalloutAudio{"settings_fallout_audio"};
inline constexpr QLatin1String kFalloutCrt{"settings_fallout_crt"};
inline constexpr QLatin1String kScrollToToday{"settings_scroll_to_today"};
inline constexpr QLatin1String kTimetableDayView{"settings_timetable_day_view"};
inline constexpr QLatin1String kTimetableSubgroups{"settings_timetable_subgroups"};
inline constexpr QLatin1String kNextClassNotifEnabled{"settings_next_class_notif_enabled"};
inline constexpr QLatin1String kNextClassLeadMinutes{"settings_next_class_lead_minutes"};
inline constexpr QLatin1String kNextClassDismissMinutes{"settings_next_class_dismiss_minutes"};
inline constexpr QLatin1String kNextClassRepeatMinutes{"settings_next_class_repeat_minutes"};
inline constexpr QLatin1String kLastSelectedSemester{"settings_last_selected_semester"};
inline constexpr QLatin1String kRunOnStartup{"settings_run_on_startup"};
inline constexpr QLatin1String kHideToTrayOnClose{"settings_hide_to_tray_on_close"};
inline constexpr QLatin1String kHideToTrayOnStartup{"settings_hide_to_tray_on_startup"};
inline constexpr QLatin1String kAdvancedEnabled{"settings_advanced_enabled"};

// Stored texts of the theme mode.
inline constexpr QLatin1String kThemeSystem{"system"};
inline constexpr QLatin1String kThemeLight{"light"};
inline constexpr QLatin1String kThemeDark{"dark"};

inline constexpr bool kDefaultNotificationsEnabled = false;
inline constexpr bool kDefaultNotificationSound = true;
inline constexpr bool kDefaultNotificationVibrate = true;
inline constexpr bool kDefaultFalloutTheme = false;
inline constexpr bool kDefaultFalloutAudio = true;
inline constexpr bool kDefaultFalloutCrt = true;
inline constexpr bool kDefaultScrollToToday = true;
inline constexpr bool kDefaultTimetableDayView = true;
inline constexpr bool kDefaultNextClassNotifEnabled = false;
inline constexpr int kDefaultNextClassLeadMinutes = 60;
inline constexpr int kDefaultNextClassDismissMinutes = 5;
inline constexpr int kDefaultNextClassRepeatMinutes = 0;
inline constexpr int kDefaultLastSelectedSemester = 6;
inline constexpr bool kDefaultRunOnStartup = true;
inline constexpr bool kDefaultHideToTrayOnClose = true;
inline constexpr bool kDefaultHideToTrayOnStartup = false;
inline constexpr bool kDefaultAdvancedEnabled = false;

} // namespace kelmor::settings_keys
