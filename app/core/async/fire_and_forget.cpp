/*
 * Keeps the labels of running detached tasks and sorts the failures that jobs end in. A
 * DetachedTaskMark adds its label when constructed and removes it when destroyed, under the mutex
 * that guards the map. Unhandled failures go to the replaceable hook or, without one, to the log
 * and an assertion.
 */
#include "core/async/fire_and_forget.h"

#include "core/logging/log.h"

#include <QMutex>

#include <map>

namespace kelmor::async {

namespace {
UnhandledFailureHook &hookSlot()
{
    static UnhandledFailureHook hook;
    return hook;
}

struct DetachedTasks {
    QMutex mutex;
    // Labels may repeat, so tasks are keyed by a rising id, which also makes the map's order the
    // order of starting.
    quint64 next = 0;
    std::map<quint64, QString> running;
};

DetachedTasks &detachedTasks()
{
    static DetachedTasks tasks;
    return tasks;
}

QString describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}
} // namespace

QStringList runningDetachedTasks()
{
    DetachedTasks &tasks = detachedTasks();
    const QMutexLocker lock(&tasks.mutex);
    QStringList labels;
    for (const auto &[id, label] : tasks.running)
        labels.append(label);
    return labels;
}

namespace detail {
DetachedTaskMark::DetachedTaskMark(const QString &label)
{
    DetachedTasks &tasks = detachedTasks();
    const QMutexLocker lock(&tasks.mutex);
    m_id = tasks.next++;
    tasks.running.emplace(m_id, label);
}

DetachedTaskMark::~DetachedTaskMark()
{
    DetachedTasks &tasks = detachedTasks();
    const QMutexLocker lock(&tasks.mutex);
    tasks.running.erase(m_id);
}
} // namespace detail

void setUnhandledFailureHook(UnhandledFailureHook hook)
{
    hookSlot() = std::move(hook);
}

void reportUnhandledFailure(const QString &label, std::exception_ptr error)
{
    const QString what = describe(error);
    // A hook that is set replaces both the log line and the assertion.
    if (const auto &hook = hookSlot()) {
        hook(label, what);
        return;
    }
    qCWarning(lcAsync).noquote() << label << "failed:" << what;
    Q_ASSERT_X(false, "fireAndForget", "a task started without waiting failed");
}

void reportCaughtFailure(const QString &label)
{
    try {
        // Rethrows the exception being handled in order to sort it by type. Outside a catch
        // handler this would end the program through std::terminate.
        throw;
    } catch (const StaleSessionException &) {
        qCDebug(lcAsync).noquote() << label << "ended: the session moved on";
    } catch (const std::exception &error) {
        qCWarning(lcAsync).noquote() << label << "failed:" << error.what();
    } catch (...) {
        reportUnhandledFailure(label, std::current_exception());
    }
}

} // namespace kelmor::async
