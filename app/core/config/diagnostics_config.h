#pragma once

#include "core/state/provider_container.h"

#include <QString>

#include <functional>

namespace kelmor {

// Diagnostic screens that a build may offer behind the profile photo.
enum class DiagnosticRoute { photoTroubleshooter, rawStudentJson };

// Which diagnostic routes this build may open. The set is fixed when the application is
// built and empty here: the profile photo has no long press into the diagnostics, and a
// diagnostics screen reached anyway shows only unavailableText() and runs nothing.
class DiagnosticsConfig {
public:
    static bool canOpen(DiagnosticRoute route);

    // What a diagnostics screen shows when its route is closed.
    static QString unavailableText();
};

// The gate the screens ask, so that a test can open a route the build keeps closed. The
// application never overrides it: its answer is DiagnosticsConfig::canOpen.
struct DiagnosticsGate {
    std::function<bool(DiagnosticRoute)> canOpen;
};

extern const state::Provider<DiagnosticsGate> diagnosticsGateProvider;

} // namespace kelmor
