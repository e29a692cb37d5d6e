#pragma once

#include <kelmor/engine/tray_service.h>

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// One entry of the tray icon's context menu. A click is reported by `key`; separators
// have neither key nor label.
struct TrayMenuItem {
    enum class Kind { normal, checkbox, separator };

    QString key;
    Kind kind = Kind::normal;
    QString label;
    bool enabled = true;
    bool checked = false; // the tick of a checkbox

    bool operator==(const TrayMenuItem &) const = default;
};

// The keys of the tray menu's items.
namespace tray_keys {
inline constexpr char16_t nextLesson[] = u"next_lesson";
inline constexpr char16_t showWindow[] = u"show_window";
inline constexpr char16_t timetableToday[] = u"timetable_today";
inline constexpr char16_t openEos[] = u"open_eos";
inline constexpr char16_t refreshData[] = u"refresh_data";
inline constexpr char16_t toggleAutostart[] = u"toggle_autostart";
inline constexpr char16_t exitApp[] = u"exit_app";
} // namespace tray_keys

// The tray menu, top to bottom: the next-lesson line (disabled, with a separator below)
// when a text is given, the window, today's timetable and the portal, a separator,
// refreshing the data and the autostart checkbox (ticked when `autostart`, worded as the
// desktop names it: DesktopWording), a separator and the exit.
QList<TrayMenuItem> buildTrayMenu(bool autostart, std::optional<QString> nextLesson = {});

// The same menu as the tray icon takes it.
QList<engine::TrayService::MenuItem> toTrayServiceItems(const QList<TrayMenuItem> &menu);

} // namespace kelmor
