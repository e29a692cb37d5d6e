#include "core/desktop/autostart_controller.h"

#include "core/config/preferences.h"

namespace kelmor {

QCoro::Task<> NoAutostartController::configureDesktopStartup(std::shared_ptr<Preferences> prefs)
{
    Q_UNUSED(prefs)
    co_return;
}

const state::Provider<AutostartController> autostartControllerProvider{
    QStringLiteral("autostartController"), [](state::ProviderContainer &) -> std::shared_ptr<AutostartController> {
        return std::make_shared<NoAutostartController>();
    }};

} // namespace kelmor
