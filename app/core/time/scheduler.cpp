/*
 * Runs delayed callbacks on QTimers, builds an awaitable sleep on top of them and counts outside
 * work still in progress. A timer and the copies of its handle share one State: firing and
 * cancelling each mark it, and whichever comes first shuts the other out. IoToken raises the
 * scheduler's count when made and lowers it once when released.
 */
#include "core/time/scheduler.h"

#include "core/async/deferred.h"

#include <QDateTime>
#include <QTimer>

namespace kelmor {

DateTime SystemClock::now() const
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return DateTime::fromMicrosecondsSinceEpoch(us.count(), false);
}

void TimerHandle::cancel()
{
    if (!m_state || m_state->cancelled || m_state->fired)
        return;
    // Set before the callback runs, so a cancel() from inside it returns at the check above.
    m_state->cancelled = true;
    if (auto onCancel = std::move(m_state->onCancel))
        onCancel();
}

namespace {
QCoro::Task<> awaitDeferred(async::Deferred<void> done)
{
    co_await done;
}
} // namespace

QCoro::Task<> Scheduler::sleep(Duration delay)
{
    async::Deferred<void> done;
    // sleep() is no coroutine itself, so the delay counts from the call and not from the co_await.
    singleShot(delay, this, [done]() mutable { done.complete(); });
    return awaitDeferred(done);
}

Scheduler::IoToken::IoToken(Scheduler *scheduler)
    : m_scheduler(scheduler)
{
    if (m_scheduler)
        ++m_scheduler->m_pendingIo;
}

Scheduler::IoToken::IoToken(IoToken &&other) noexcept
    : m_scheduler(std::move(other.m_scheduler))
{
    // Only one of the two tokens may stay attached, or the count would drop twice.
    other.m_scheduler = nullptr;
}

Scheduler::IoToken &Scheduler::IoToken::operator=(IoToken &&other) noexcept
{
    if (this != &other) {
        release();
        m_scheduler = std::move(other.m_scheduler);
        other.m_scheduler = nullptr;
    }
    return *this;
}

Scheduler::IoToken::~IoToken()
{
    release();
}

void Scheduler::IoToken::release()
{
    if (m_scheduler)
        --m_scheduler->m_pendingIo;
    m_scheduler = nullptr;
}

SystemScheduler::SystemScheduler(QObject *parent)
    : Scheduler(parent)
{
    m_started.start();
}

Duration SystemScheduler::elapsed() const
{
    return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(m_started.nsecsElapsed()));
}

TimerHandle SystemScheduler::singleShot(Duration delay, QObject *context, std::function<void()> fn)
{
    auto state = std::make_shared<TimerHandle::State>();
    auto *timer = new QTimer(context ? context : this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounded up so that the shot is never early: 1500 µs becomes 2 ms. A negative delay becomes 0
    // below.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(delay);
    timer->setInterval(std::chrono::milliseconds(std::max<std::int64_t>(0, ms.count())));
    QPointer<QTimer> guard(timer);
    state->onCancel = [guard]() {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    };
    QObject::connect(timer, &QTimer::timeout, timer, [state, timer, fn = std::move(fn)]() {
        // Asked for before fn(), which may destroy the context and this timer with it.
        timer->deleteLater();
        if (state->cancelled || state->fired)
            return;
        state->fired = true;
        state->onCancel = nullptr;
        fn();
    });
    timer->start();
    return TimerHandle(state);
}

} // namespace kelmor
