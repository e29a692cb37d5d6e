#pragma once

#include "core/desktop/autostart_controller.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace kelmor {

// True when `arguments` hold the switch as a whole argument (exact, case-sensitive),
// otherwise when the process's own arguments do.
bool shouldStartHiddenToTray(const QStringList &arguments, const QStringList &processArguments);

using StartupTask = std::function<QCoro::Task<>()>;

// Starts every task in order without waiting for any, through async::fireAndForget as
// "Startup task <n>": a task that throws, at once or later, is reported with its message
// and stops nothing else.
void runStartupTasks(const std::vector<StartupTask> &tasks);

} // namespace kelmor
