#include "core/startup/app_startup.h"

#include "core/async/fire_and_forget.h"

namespace kelmor {

namespace {

// The task started inside a coroutine, so that one that throws before its first
// suspension fails like one that throws later.
QCoro::Task<> started(StartupTask task)
{
    QCoro::Task<> running = task();
    co_await std::move(running);
}

} // namespace

bool shouldStartHiddenToTray(const QStringList &arguments, const QStringList &processArguments)
{
    const QString flag = QString::fromUtf16(kHideToTraySwitch);
    return arguments.contains(flag, Qt::CaseSensitive) || processArguments.contains(flag, Qt::CaseSensitive);
}

void runStartupTasks(const std::vector<StartupTask> &tasks)
{
    int number = 0;
    for (const StartupTask &task : tasks)
        async::fireAndForget(started(task), QStringLiteral("Startup task %1").arg(++number));
}

} // namespace kelmor
