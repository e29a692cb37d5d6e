/*
 * Gives fixed answers: a menu of one checkbox ticked by `autostart`, no lesson label, hiding on
 * close and inert autostart. It cannot be linked beside tray_menu.cpp, which also defines
 * buildTrayMenu().
 */
#include "core/desktop/tray_menu.h"
#include "core/desktop/autostart_controller.h"
namespace kelmor {
QList<TrayMenuItem> buildTrayMenu(bool autostart, std::optional<QString>) { return {{QStringLiteral("toggle_autostart"), TrayMenuItem::Kind::checkbox, QStringLiteral("x"), true, autostart}}; }
QCoro::Task<std::optional<QString>> nextLessonLabel(state::ProviderContainer &, DateTime) { co_return std::nullopt; }
bool hideToTrayOnClose(const Preferences &) { return true; }
std::shared_ptr<AutostartController> makePlatformAutostartController() { return std::make_shared<NoAutostartController>(); }
}
