#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kelmor {

// What the settings ask of the autostart entry.
struct AutostartPlan {
    bool run = true;   // keep an entry at all
    bool hide = false; // start hidden in the tray
};

// Keeps the per-user "start with the system" entry in step with a plan: registered while
// `run` is on, carrying the start-hidden switch while `hide` is on, removed otherwise.
// The settings make the plan. Implementations deal with their own failures (log them);
// the task never fails.
class AutostartController {
public:
    virtual ~AutostartController() = default;
    virtual QCoro::Task<> configureDesktopStartup(AutostartPlan plan) = 0;
};

// The argument that starts the program hidden in the tray.
inline constexpr char16_t kHideToTraySwitch[] = u"--kelmor-hide-to-tray";

// Changes nothing; stands in where the platform offers no autostart.
class NoAutostartController final : public AutostartController {
public:
    QCoro::Task<> configureDesktopStartup(AutostartPlan plan) override;
};

// The controller of this platform for the running program: the user's Run keys on
// Windows, the user's XDG autostart entry on Linux, NoAutostartController elsewhere.
// Start-up installs it over autostartControllerProvider.
std::shared_ptr<AutostartController> makePlatformAutostartController();

// The controller of the run; NoAutostartController until the platform installs its own.
extern const state::Provider<AutostartController> autostartControllerProvider;

} // namespace kelmor
