#pragma once
// TEMPORARY STUB (replaced by the tray branch)
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <optional>
namespace kelmor {
class Preferences;
class AutostartController;
struct TrayMenuItem {
    enum class Kind { normal, checkbox, separator };
    QString key;
    Kind kind = Kind::normal;
    QString label;
    bool enabled = true;
    bool checked = false;
};
QList<TrayMenuItem> buildTrayMenu(bool autostart, std::optional<QString> nextLesson = {});
QCoro::Task<std::optional<QString>> nextLessonLabel(state::ProviderContainer &container, DateTime now);
bool hideToTrayOnClose(const Preferences &prefs);
std::shared_ptr<AutostartController> makePlatformAutostartController();
}
