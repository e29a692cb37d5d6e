#include "core/desktop/autostart_controller.h"

#include "core/config/preferences.h"
#include "features/settings/settings_keys.h"

#if defined(Q_OS_WIN)
#include "core/desktop/registry_autostart_controller.h"
#include "core/desktop/user_registry.h"
#elif defined(Q_OS_LINUX)
#include "core/desktop/xdg_autostart_controller.h"
#endif

namespace kelmor {

AutostartPlan AutostartPlan::from(const Preferences &prefs)
{
    AutostartPlan plan;
    plan.run = prefs.getBool(settings_keys::kRunOnStartup).value_or(settings_keys::kDefaultRunOnStartup);
    plan.hide = prefs.getBool(settings_keys::kHideToTrayOnStartup).value_or(settings_keys::kDefaultHideToTrayOnStartup);
    return plan;
}

QCoro::Task<> NoAutostartController::configureDesktopStartup(std::shared_ptr<Preferences> prefs)
{
    Q_UNUSED(prefs)
    co_return;
}

std::shared_ptr<AutostartController> makePlatformAutostartController()
{
#if defined(Q_OS_WIN)
    return std::make_shared<RegistryAutostartController>(makeWindowsUserRegistry());
#elif defined(Q_OS_LINUX)
    return std::make_shared<XdgAutostartController>();
#else
    return std::make_shared<NoAutostartController>();
#endif
}

const state::Provider<AutostartController> autostartControllerProvider{
    QStringLiteral("autostartController"), [](state::ProviderContainer &) -> std::shared_ptr<AutostartController> {
        return std::make_shared<NoAutostartController>();
    }};

} // namespace kelmor
