#pragma once

#include "core/time/scheduler.h"

#include <QPointer>

#include <map>
#include <utility>

namespace kelmor::testing {

class FakeClock final : public Clock {
public:
    explicit FakeClock(DateTime start)
        : m_now(start)
    {
    }
    DateTime now() const override { return m_now.toLocal(); }
    void set(DateTime value) { m_now = value; }

private:
    DateTime m_now;
};

// Virtual time for tests. Timers fire only when time is moved on: by advanceBy(), or
// automatically whenever the event loop is about to block with nothing else to do, no I/O
// pending and no job on the thread pool (so a loopback HTTP answer or a worker's result is
// never overtaken by a time limit or a periodic timer).
class FakeScheduler final : public Scheduler {
    Q_OBJECT
public:
    explicit FakeScheduler(DateTime start = DateTime::utc(2026, 9, 1, 9, 0), QObject *parent = nullptr);
    ~FakeScheduler() override;

    const Clock &clock() const override { return m_clock; }
    // Moves on with the fake's own time (advanceBy, the timers it fires), not with setNow.
    Duration elapsed() const override { return Duration(m_elapsedUs); }
    TimerHandle singleShot(Duration delay, QObject *context, std::function<void()> fn) override;

    // Sets the wall clock only: a device clock set apart from the time that passes.
    void setNow(DateTime value) { m_clock.set(value); }
    // Moves time on by `d`, firing every timer that falls due on the way, in order.
    void advanceBy(Duration d);
    // Jumps to the next timer and fires everything due then; false when none is pending.
    bool advanceToNextTimer();
    // advanceToNextTimer() once nothing else is on its way: no I/O (unless allowed), no job
    // on the thread pool, and a pass of the event loop finds nothing posted or due. A chain
    // of queued continuations, or a worker's result still to come, is work under way, not a
    // pause in which the next timer may fire. False when time stayed.
    bool advanceWhenIdle();
    int pendingTimers() const;

    void setAutoAdvance(bool on) { m_autoAdvance = on; }
    // Move time on when idle even while I/O is pending (for a peer that never answers).
    void setAdvanceDuringIo(bool on) { m_advanceDuringIo = on; }

private:
    struct Timer {
        std::shared_ptr<TimerHandle::State> state;
        QPointer<QObject> context;
        bool hasContext = false;
        std::function<void()> fn;
    };
    bool busy() const;
    void onAboutToBlock();
    void fireDue(std::int64_t untilUs);
    void moveClockTo(std::int64_t us);

    FakeClock m_clock;
    std::int64_t m_elapsedUs = 0;
    std::multimap<std::pair<std::int64_t, std::uint64_t>, Timer> m_timers;
    std::uint64_t m_sequence = 0;
    bool m_autoAdvance = true;
    bool m_advanceDuringIo = false;
    bool m_advancePosted = false;
};

} // namespace kelmor::testing
