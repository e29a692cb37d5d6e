#pragma once

#include "core/async/stale_session_exception.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>

namespace kelmor::async {

// Called with the label and the failure text of a task started without waiting that
// ended in an exception. The default logs it and asserts in debug builds; tests replace it.
using UnhandledFailureHook = std::function<void(const QString &label, const QString &what)>;
void setUnhandledFailureHook(UnhandledFailureHook hook);
void reportUnhandledFailure(const QString &label, std::exception_ptr error);

// For a `catch (...)` that ends a job with a fallback value: call it inside the handler.
// A stale session stays quiet; a std::exception is logged as "<label> failed: <what>";
// anything else is a programming error and goes to reportUnhandledFailure.
void reportCaughtFailure(const QString &label);

// The labels of the tasks started without waiting that have not ended yet, oldest first.
// A shutdown (or a test's teardown) waits on them, so no detached job writes after its
// owner is gone.
QStringList runningDetachedTasks();

namespace detail {
// Counts a detached task from its start to its end.
class DetachedTaskMark {
public:
    explicit DetachedTaskMark(const QString &label);
    ~DetachedTaskMark();
    DetachedTaskMark(const DetachedTaskMark &) = delete;
    DetachedTaskMark &operator=(const DetachedTaskMark &) = delete;

private:
    quint64 m_id;
};

template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, QString label)
{
    const DetachedTaskMark running(label);
    try {
        co_await std::move(task);
    } catch (const StaleSessionException &) {
        // The session moved on; the job ends quietly by design.
    } catch (...) {
        reportUnhandledFailure(label, std::current_exception());
    }
}
} // namespace detail

// Starts (or keeps running) a task nobody waits for. An unawaited task would swallow
// its exception; this one reports it. Stale-session endings stay quiet.
template <typename T>
void fireAndForget(QCoro::Task<T> task, QString label)
{
    detail::drive(std::move(task), std::move(label));
}

} // namespace kelmor::async
