#pragma once

#include <QString>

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

} // namespace kelmor
