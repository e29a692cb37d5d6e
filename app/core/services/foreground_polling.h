#pragma once

#include "core/time/scheduler.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>
#include <memory>

namespace kelmor {

class AppLifecycle;
enum class AppLifecycleState;

// Runs an asynchronous check again and again while the application is in the foreground.
// After a success the next check follows `interval` later; after failures in a row it
// backs off to 60, 120, 240 and then 300 s. Nothing runs while the application is not
// resumed; the return to resumed runs a check at once with the failures forgotten. At
// most one check is in flight; one that ends after a stop, a restart or a lifecycle
// change is followed by the next at once (or by none when stopped or in the background).
class ForegroundPolling : public QObject {
    Q_OBJECT
public:
    // true = success. A check that throws counts as a failure.
    using Check = std::function<QCoro::Task<bool>()>;

    ForegroundPolling(Duration interval, Check check, std::shared_ptr<AppLifecycle> lifecycle,
                      std::shared_ptr<Scheduler> scheduler, QObject *parent = nullptr);
    ~ForegroundPolling() override;

    // Starts once: a second call while running does nothing. Checks at once unless the
    // application is known to be in the background.
    void start();
    // Stops: no timer, no further check; a check in flight is dropped when it ends.
    void stop();

    bool isRunning() const { return m_running; }
    bool isInFlight() const { return m_inFlight; }
    // Consecutive failed checks, at most 4.
    int failures() const { return m_failures; }

    // The wait after the given number of consecutive failures (1 to 4).
    static Duration backOff(int failures);

private:
    void onLifecycleChanged(AppLifecycleState state);
    QCoro::Task<> tick();
    void runSoon(Duration delay);
    bool inForeground() const;

    const Duration m_interval;
    const Check m_check;
    const std::shared_ptr<AppLifecycle> m_lifecycle;
    const std::shared_ptr<Scheduler> m_scheduler;
    bool m_running = false;
    bool m_inFlight = false;
    int m_runGeneration = 0;
    int m_failures = 0;
    TimerHandle m_timer;
    QMetaObject::Connection m_observer;
};

} // namespace kelmor
