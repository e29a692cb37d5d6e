#include "support/fake_scheduler.h"

#include <QAbstractEventDispatcher>
#include <QThread>
#include <QThreadPool>

namespace kelmor::testing {

FakeScheduler::FakeScheduler(DateTime start, QObject *parent)
    : Scheduler(parent)
    , m_clock(start)
{
    if (auto *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &FakeScheduler::onAboutToBlock);
}

FakeScheduler::~FakeScheduler() = default;

TimerHandle FakeScheduler::singleShot(Duration delay, QObject *context, std::function<void()> fn)
{
    auto state = std::make_shared<TimerHandle::State>();
    const std::int64_t due =
        m_clock.now().microsecondsSinceEpoch() + std::max<std::int64_t>(0, delay.count());
    m_timers.emplace(std::make_pair(due, m_sequence++),
                     Timer{state, QPointer<QObject>(context), context != nullptr, std::move(fn)});
    return TimerHandle(state);
}

int FakeScheduler::pendingTimers() const
{
    int count = 0;
    for (const auto &[key, timer] : m_timers)
        if (!timer.state->cancelled && (!timer.hasContext || timer.context))
            ++count;
    return count;
}

void FakeScheduler::fireDue(std::int64_t untilUs)
{
    while (!m_timers.empty()) {
        auto it = m_timers.begin();
        if (it->first.first > untilUs)
            break;
        Timer timer = std::move(it->second);
        const std::int64_t due = it->first.first;
        m_timers.erase(it);
        if (timer.state->cancelled || (timer.hasContext && !timer.context))
            continue;
        if (due > m_clock.now().microsecondsSinceEpoch())
            moveClockTo(due);
        timer.state->fired = true;
        timer.fn();
    }
}

void FakeScheduler::advanceBy(Duration d)
{
    const std::int64_t target = m_clock.now().microsecondsSinceEpoch() + d.count();
    fireDue(target);
    moveClockTo(target);
}

void FakeScheduler::moveClockTo(std::int64_t us)
{
    // A callback may have set the wall clock past `us`: the time that passed never runs back.
    m_elapsedUs += std::max<std::int64_t>(0, us - m_clock.now().microsecondsSinceEpoch());
    m_clock.set(DateTime::fromMicrosecondsSinceEpoch(us, true));
}

bool FakeScheduler::advanceToNextTimer()
{
    while (!m_timers.empty()) {
        const auto &[key, timer] = *m_timers.begin();
        if (timer.state->cancelled || (timer.hasContext && !timer.context)) {
            m_timers.erase(m_timers.begin());
            continue;
        }
        fireDue(key.first);
        return true;
    }
    return false;
}

bool FakeScheduler::advanceWhenIdle()
{
    if (busy())
        return false;
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread());
    if (dispatcher && dispatcher->processEvents(QEventLoop::AllEvents))
        return false;
    if (pendingIo() > 0 && !m_advanceDuringIo)
        return false;
    return advanceToNextTimer();
}

// A job on the thread pool (a vault sealed, a reply read) is work under way as much as a
// reply on the wire: its result wakes the loop when it comes, and time moved on before
// it would fire a timer (the minute's upkeep) that a slower machine reaches first.
bool FakeScheduler::busy() const
{
    return (pendingIo() > 0 && !m_advanceDuringIo) || QThreadPool::globalInstance()->activeThreadCount() > 0;
}

void FakeScheduler::onAboutToBlock()
{
    if (!m_autoAdvance || m_advancePosted || pendingTimers() == 0 || busy())
        return;
    m_advancePosted = true;
    QMetaObject::invokeMethod(
        this,
        [this]() {
            m_advancePosted = false;
            if (!busy())
                advanceToNextTimer();
        },
        Qt::QueuedConnection);
}

} // namespace kelmor::testing
