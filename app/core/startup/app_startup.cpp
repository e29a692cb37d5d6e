#include "core/startup/app_startup.h"

#include "core/logging/log.h"

#include <exception>
#include <typeinfo>

namespace kelmor {

namespace {

KELMOR_LOG_CATEGORY(lcStartup, "Startup")

QString typeOfCurrentException()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return QString::fromLatin1(typeid(error).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

QCoro::Task<> guarded(StartupTask task)
{
    try {
        QCoro::Task<> running = task();
        co_await std::move(running);
    } catch (...) {
        qCDebug(lcStartup) << "Optional startup task failed:" << typeOfCurrentException();
    }
}

} // namespace

bool shouldStartHiddenToTray(const QStringList &arguments, const QStringList &processArguments)
{
    const QString flag = QString::fromUtf16(kHideToTraySwitch);
    return arguments.contains(flag, Qt::CaseSensitive) || processArguments.contains(flag, Qt::CaseSensitive);
}

void runStartupTasks(const std::vector<StartupTask> &tasks)
{
    for (const StartupTask &task : tasks)
        (void)guarded(task); // a QCoro task runs on without its handle
}

} // namespace kelmor
