#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace kelmor {

class Preferences;

// Keeps the per-user "start with the system" entry in step with the stored settings:
// registered while "settings_run_on_startup" is on (absent counts as on), carrying the
// start-hidden switch while "settings_hide_to_tray_on_startup" is on, removed otherwise.
// Implementations deal with their own failures (log them); the task never fails.
class AutostartController {
public:
    virtual ~AutostartController() = default;
    virtual QCoro::Task<> configureDesktopStartup(std::shared_ptr<Preferences> prefs) = 0;
};

// What the stored settings ask of the autostart entry, with the defaults of absent keys.
struct AutostartPlan {
    bool run = true;   // "settings_run_on_startup"
    bool hide = false; // "settings_hide_to_tray_on_startup": start hidden in the tray

    static AutostartPlan from(const Preferences &prefs);
};

// The argument that starts the program hidden in the tray.
inline constexpr char16_t kHideToTraySwitch[] = u"--kelmor-hide-to-tray";

// Changes nothing; stands in where the platform offers no autostart.
class NoAutostartController final : public AutostartController {
public:
    QCoro::Task<> configureDesktopStartup(std::shared_ptr<Preferences> prefs) override;
};

// The controller of this platform for the running program: the user's Run keys on
// Windows, the user's XDG autostart entry on Linux, NoAutostartController elsewhere.
// Start-up installs it over autostartControllerProvider.
std::shared_ptr<AutostartController> makePlatformAutostartController();

// The controller of the run; NoAutostartController until the platform installs its own.
extern const state::Provider<AutostartController> autostartControllerProvider;

} // namespace kelmor
