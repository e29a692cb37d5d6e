#pragma once

#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace kelmor::engine {
class Engine;
}

namespace kelmor::host {

// The program: one instance per user session, a second start handed to the running
// one, the legacy autostart clean-up, then the window and the application module until
// the window is destroyed. Exit codes: 0 for a normal end and for a second start that
// was handed over (or started hidden); 1 when the guard cannot be created, the running
// instance could not be reached in time, or the window could not be created.
// `prepareEngine` runs once the engine and the native plug-ins are there, before the
// module starts: a test's program registers what it hands to the module (the shipped
// program passes none).
using EngineSetup = std::function<void(engine::Engine &)>;
int runHost(int argc, char **argv, const EngineSetup &prepareEngine = {});

// How long a second start looks for the running instance: 5000 ms. A developer build
// takes another limit from KELMOR_ACTIVATION_TIME_LIMIT_MS (tests use a short one).
unsigned activationTimeLimitMs();

QStringList toStringList(const std::vector<std::string> &utf8Texts);

} // namespace kelmor::host
