/*
 * Builds the tray menu as plain comparable values, then converts it to the entries the tray
 * service takes. buildTrayMenu() fixes the order and the keys that clicks report;
 * toTrayServiceItems() keeps that order, one entry for each item.
 */
#include "core/desktop/tray_menu.h"

#include "core/desktop/desktop_wording.h"

namespace kelmor {

namespace {

TrayMenuItem action(const char16_t *key, const char16_t *label)
{
    return TrayMenuItem{QString::fromUtf16(key), TrayMenuItem::Kind::normal, QString::fromUtf16(label), true, false};
}

TrayMenuItem separator()
{
    return TrayMenuItem{QString(), TrayMenuItem::Kind::separator, QString(), false, false};
}

} // namespace

QList<TrayMenuItem> buildTrayMenu(bool autostart, std::optional<QString> nextLesson)
{
    QList<TrayMenuItem> menu;
    // What counts is whether a text was given, not what it holds: an empty string still adds the
    // line. The menu has 8 entries without it and 10 with it, separators included.
    if (nextLesson) {
        // Information only: shown, never clicked.
        menu << TrayMenuItem{QString::fromUtf16(tray_keys::nextLesson), TrayMenuItem::Kind::normal, *nextLesson,
                             false, false}
             << separator();
    }
    TrayMenuItem autostartItem{QString::fromUtf16(tray_keys::toggleAutostart), TrayMenuItem::Kind::checkbox,
                               DesktopWording::current().autostart, true, autostart};
    menu << action(tray_keys::showWindow, u"Открыть Кельмор")
         << action(tray_keys::timetableToday, u"Расписание на сегодня")
         << action(tray_keys::openEos, u"Образовательный портал") << separator()
         << action(tray_keys::refreshData, u"Обновить данные") << autostartItem << separator()
         << action(tray_keys::exitApp, u"Выход");
    return menu;
}

QList<engine::TrayService::MenuItem> toTrayServiceItems(const QList<TrayMenuItem> &menu)
{
    QList<engine::TrayService::MenuItem> items;
    items.reserve(menu.size());
    for (const TrayMenuItem &item : menu) {
        engine::TrayService::MenuItem entry;
        // A separator goes out as a default-constructed entry with nothing copied, so the
        // `enabled` value of false set by separator() does not reach the service.
        if (item.kind != TrayMenuItem::Kind::separator) {
            entry.key = item.key;
            entry.label = item.label;
            entry.checkable = item.kind == TrayMenuItem::Kind::checkbox;
            entry.checked = item.checked;
            entry.enabled = item.enabled;
        }
        items.append(entry);
    }
    return items;
}

} // namespace kelmor
