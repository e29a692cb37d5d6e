#pragma once

#include "core/time/date_time.h"

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace kelmor {

// The one source of "now" for application code.
class Clock {
public:
    virtual ~Clock() = default;
    // The current instant in the device's local zone (call toUtc() for UTC).
    virtual DateTime now() const = 0;
};

class SystemClock final : public Clock {
public:
    DateTime now() const override;
};

// A pending single shot; cancel() keeps it from firing. Copies share one timer.
class TimerHandle {
public:
    struct State {
        bool cancelled = false;
        bool fired = false;
        std::function<void()> onCancel;
    };

    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<State> state)
        : m_state(std::move(state))
    {
    }

    void cancel();
    // Scheduled, not yet fired and not cancelled.
    bool isActive() const { return m_state && !m_state->cancelled && !m_state->fired; }

private:
    std::shared_ptr<State> m_state;
};

// Timers and waits for application code. Work that waits on the world outside the event
// loop (sockets, workers) holds an IoToken, so a test scheduler knows not to move time
// on while the answer is still coming.
class Scheduler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual const Clock &clock() const = 0;
    DateTime now() const { return clock().now(); }

    // Runs `fn` once after `delay` on the event loop, unless cancelled or `context` died.
    virtual TimerHandle singleShot(Duration delay, QObject *context, std::function<void()> fn) = 0;

    // Time since the scheduler started, moving on steadily whatever the wall clock does (a
    // user setting the device's date, a clock synchronisation): the measure of a countdown.
    virtual Duration elapsed() const = 0;

    // co_await scheduler.sleep(d): resumes after `d`.
    QCoro::Task<> sleep(Duration delay);

    class IoToken {
    public:
        IoToken() = default;
        explicit IoToken(Scheduler *scheduler);
        IoToken(IoToken &&other) noexcept;
        IoToken &operator=(IoToken &&other) noexcept;
        IoToken(const IoToken &) = delete;
        IoToken &operator=(const IoToken &) = delete;
        ~IoToken();
        void release();

    private:
        QPointer<Scheduler> m_scheduler;
    };
    IoToken beginIo() { return IoToken(this); }
    int pendingIo() const { return m_pendingIo; }

private:
    friend class IoToken;
    int m_pendingIo = 0;
};

// Real time: precise QTimers and the system clock.
class SystemScheduler final : public Scheduler {
    Q_OBJECT
public:
    explicit SystemScheduler(QObject *parent = nullptr);

    const Clock &clock() const override { return m_clock; }
    Duration elapsed() const override;
    TimerHandle singleShot(Duration delay, QObject *context, std::function<void()> fn) override;

private:
    SystemClock m_clock;
    QElapsedTimer m_started;
};

} // namespace kelmor
