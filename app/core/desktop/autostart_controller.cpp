/*
 * Picks the autostart implementation at compile time and gives the provider an inert default. The
 * provider alone never touches the registry or an autostart file: it yields a
 * NoAutostartController until the result of makePlatformAutostartController() is installed over
 * it.
 */
#include "core/desktop/autostart_controller.h"


#if defined(Q_OS_WIN)
#include "core/desktop/registry_autostart_controller.h"
#include "core/desktop/user_registry.h"
#elif defined(Q_OS_LINUX)
#include "core/desktop/xdg_autostart_controller.h"
#endif

namespace kelmor {

// Completes without suspending, so a caller can await it like any other controller.
QCoro::Task<> NoAutostartController::configureDesktopStartup(AutostartPlan plan)
{
    Q_UNUSED(plan)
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
