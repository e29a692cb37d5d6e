/*
 * Exercises the coroutine helpers and both schedulers: shared and keyed tasks, the serial queue,
 * detached tasks, guarded object access and timers. Small coroutines that sleep, answer or throw
 * serve as the work, and runTask drives each one to its result or exception. Most tests run on a
 * fake clock that jumps ahead while the loop is idle, so waits of seconds or minutes cost no real
 * time. Where the order of timers matters, a test turns that off and advances the clock by hand.
 * The real scheduler is used only with delays of a few milliseconds.
 */
#include "core/async/deferred.h"
#include "core/async/fire_and_forget.h"
#include "core/async/serial_queue.h"
#include "core/async/shared_task.h"
#include "core/time/scheduler.h"
#include "support/fake_scheduler.h"
#include "support/run_task.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>

#include <stdexcept>

using namespace kelmor;
using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;

namespace {

// Counts the run before the first suspension, so the counter shows how many times the work was
// started, not how many times it finished.
QCoro::Task<int> answerAfter(Scheduler &scheduler, Duration delay, int value, int *runs)
{
    ++*runs;
    co_await scheduler.sleep(delay);
    co_return value;
}

// Never suspends, so its task is already complete when the call returns.
QCoro::Task<int> answerNow(int value, int *runs)
{
    ++*runs;
    co_return value;
}

// Throws only after a suspension, so the exception has to travel through the task to whoever
// awaits it.
QCoro::Task<int> failAfter(Scheduler &scheduler, Duration delay)
{
    co_await scheduler.sleep(delay);
    throw std::runtime_error("boom");
}

// Wraps a shared task in a fresh ordinary one that runTask can consume, which lets a test await
// the same shared task repeatedly. The by-value parameter keeps a handle in the coroutine frame
// for the whole wait.
template <typename T>
QCoro::Task<T> awaitShared(async::SharedTask<T> task)
{
    co_return co_await task;
}

} // namespace

TEST(SharedTaskTest, JoinersShareOneRunAndEachGetTheResult)
{
    FakeScheduler scheduler;
    async::InFlight<QString, int> inFlight;
    int runs = 0;
    auto factory = [&]() { return answerAfter(scheduler, seconds(1), 7, &runs); };

    auto first = inFlight.join(QStringLiteral("k"), factory);
    auto second = inFlight.join(QStringLiteral("k"), factory);
    // Fake time has not moved yet, so the one-second run is still waiting when the second caller
    // joins.
    EXPECT_TRUE(inFlight.isRunning(QStringLiteral("k")));
    EXPECT_EQ(runTask(awaitShared(first)), 7);
    EXPECT_EQ(runTask(awaitShared(second)), 7);
    EXPECT_EQ(runs, 1);

    // Once finished it is forgotten: the next caller starts a new run.
    kelmor::testing::drainEvents();
    EXPECT_FALSE(inFlight.isRunning(QStringLiteral("k")));
    EXPECT_EQ(runTask(awaitShared(inFlight.join(QStringLiteral("k"), factory))), 7);
    EXPECT_EQ(runs, 2);
}

TEST(SharedTaskTest, TaskFinishedBeforeAnyoneJoinedStillHandsOutItsResult)
{
    int runs = 0;
    // The coroutine has already run to its end before start() receives it, which is why isDone()
    // holds without the event loop turning.
    auto shared = async::SharedTask<int>::start(answerNow(42, &runs));
    ASSERT_TRUE(shared.isDone());
    EXPECT_EQ(runTask(awaitShared(shared)), 42);
    EXPECT_EQ(runTask(awaitShared(shared)), 42);
    EXPECT_EQ(runs, 1);
}

TEST(SharedTaskTest, FailureReachesEveryJoiner)
{
    FakeScheduler scheduler;
    auto shared = async::SharedTask<int>::start(failAfter(scheduler, seconds(2)));
    EXPECT_THROW(runTask(awaitShared(shared)), std::runtime_error);
    // The second await begins after the failure has already happened, so the exception must be
    // kept and thrown again.
    EXPECT_THROW(runTask(awaitShared(shared)), std::runtime_error);
}

TEST(SerialQueueTest, RunsInOrderAndGoesOnAfterAFailure)
{
    FakeScheduler scheduler;
    async::SerialQueue queue;
    QStringList log;

    // Builds a function that creates the task, not the task itself: QCoro tasks begin running when
    // they are called, so a ready-made task would start ahead of its turn.
    auto job = [&](QString name, Duration delay, bool fail) {
        return [&, name, delay, fail]() -> QCoro::Task<int> {
            // The coroutine lambda captures nothing and takes all it needs as parameters.
            // Parameters live in the coroutine frame, while captures live in the closure object,
            // which could be destroyed during a suspension.
            return [](FakeScheduler &s, QStringList &log, QString name, Duration delay,
                      bool fail) -> QCoro::Task<int> {
                log << name + QStringLiteral(":start");
                co_await s.sleep(delay);
                log << name + QStringLiteral(":end");
                if (fail)
                    throw std::runtime_error("job failed");
                // The name's length is the result, so "a" gives 1 and "ccc" gives 3, and a
                // mixed-up result would show.
                co_return int(name.size());
            }(scheduler, log, name, delay, fail);
        };
    };

    // The first job is the slowest: a queue that did not serialise would interleave.
    auto a = queue.enqueue<int>(job(QStringLiteral("a"), seconds(5), false));
    auto b = queue.enqueue<int>(job(QStringLiteral("bb"), seconds(1), true));
    auto c = queue.enqueue<int>(job(QStringLiteral("ccc"), seconds(1), false));
    // The count includes the job at the head of the queue, not only those waiting behind it.
    EXPECT_EQ(queue.pending(), 3);

    EXPECT_EQ(runTask(std::move(a)), 1);
    // The failure reaches the awaiter of this job alone; the next job still runs and returns its
    // own value.
    EXPECT_THROW(runTask(std::move(b)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(c)), 3);
    EXPECT_EQ(log, (QStringList{"a:start", "a:end", "bb:start", "bb:end", "ccc:start", "ccc:end"}));
    EXPECT_EQ(queue.pending(), 0);
}

TEST(FireAndForgetTest, FailureIsReportedAndStaleSessionStaysQuiet)
{
    FakeScheduler scheduler;
    QStringList reported;
    async::setUnhandledFailureHook(
        [&](const QString &label, const QString &what) { reported << label + u'=' + what; });

    async::fireAndForget(failAfter(scheduler, seconds(1)), QStringLiteral("refresh"));
    async::fireAndForget(
        []() -> QCoro::Task<> {
            // The co_return after the throw is never reached, but it makes the lambda a coroutine,
            // so the exception is held by the task and not thrown out of the call.
            throw StaleSessionException();
            co_return;
        }(),
        QStringLiteral("stale"));
    // Two seconds of fake time carry the clock past the detached task's failure at one second.
    runTask(scheduler.sleep(seconds(2)));
    // The hook refers to a local list, so it must be removed before the test returns.
    async::setUnhandledFailureHook(nullptr);

    EXPECT_EQ(reported, QStringList{QStringLiteral("refresh=boom")});
}

namespace {

class Worker : public QObject {
public:
    Worker(Scheduler &scheduler, int *touched)
        : m_scheduler(scheduler)
        , m_touched(touched)
    {
    }

    QCoro::Task<> work()
    {
        // The guard is taken before the suspension and lives in the coroutine frame. It turns null
        // when the object is destroyed, so it can be tested afterwards without touching a member.
        QPointer<Worker> self(this);
        co_await m_scheduler.sleep(seconds(3));
        if (!self)
            co_return; // the object died while we waited: touch nothing
        ++*m_touched;
    }

private:
    Scheduler &m_scheduler;
    int *m_touched;
};

} // namespace

TEST(GuardTest, CoroutineWhoseObjectDiedWhileSuspendedTouchesNothing)
{
    FakeScheduler scheduler;
    int touched = 0;
    auto *alive = new Worker(scheduler, &touched);
    auto *dying = new Worker(scheduler, &touched);
    auto keep = alive->work();
    auto gone = dying->work();
    // Deleted while its coroutine is suspended in the sleep, so that coroutine resumes with a null
    // guard and only the other worker adds to the counter.
    delete dying;
    runTask(std::move(keep));
    runTask(std::move(gone));
    EXPECT_EQ(touched, 1);
    delete alive;
}

TEST(SchedulerTest, FakeTimersFireInOrderAndCancelledOnesNever)
{
    FakeScheduler scheduler;
    // With automatic advance off, time moves only through advanceBy, so the test decides which
    // timers come due.
    scheduler.setAutoAdvance(false);
    QStringList fired;
    const DateTime start = scheduler.now();
    scheduler.singleShot(seconds(10), nullptr, [&]() { fired << "10"; });
    auto cancelled = scheduler.singleShot(seconds(5), nullptr, [&]() { fired << "5"; });
    scheduler.singleShot(seconds(1), nullptr, [&]() {
        fired << "1";
        // A timer set from a timer counts from the time it fired.
        scheduler.singleShot(seconds(1), nullptr, [&]() { fired << "1+1"; });
    });
    QObject context;
    auto *dead = new QObject;
    // This timer is bound to a context object that is deleted before the timer is due, and that
    // must drop it.
    scheduler.singleShot(seconds(2), dead, [&]() { fired << "dead"; });
    delete dead;

    EXPECT_TRUE(cancelled.isActive());
    cancelled.cancel();
    EXPECT_FALSE(cancelled.isActive());
    // Within these nine seconds the timer due at 1 fires and sets another due at 2, which fires in
    // the same call. The one due at 10 has to wait.
    scheduler.advanceBy(seconds(9));
    EXPECT_EQ(fired, (QStringList{"1", "1+1"}));
    scheduler.advanceBy(seconds(1));
    EXPECT_EQ(fired, (QStringList{"1", "1+1", "10"}));
    EXPECT_EQ(scheduler.now().difference(start), seconds(10));
    // The cancelled timer and the one whose context died must not linger in the count either.
    EXPECT_EQ(scheduler.pendingTimers(), 0);
}

TEST(SchedulerTest, IdleLoopMovesFakeTimeButNotWhileIoIsPending)
{
    FakeScheduler scheduler;
    const DateTime start = scheduler.now();
    runTask(scheduler.sleep(minutes(30)));
    EXPECT_EQ(scheduler.now().difference(start), minutes(30));

    bool fired = false;
    // While this handle is held, the idle loop must not move the clock, so a timeout can't
    // overtake work still in progress.
    auto io = scheduler.beginIo();
    scheduler.singleShot(seconds(1), nullptr, [&]() { fired = true; });
    kelmor::testing::drainEvents();
    EXPECT_FALSE(fired);
    io.release();
    // The timer was due after one second, so a two-second sleep passes it once the clock may move
    // again.
    runTask(scheduler.sleep(seconds(2)));
    EXPECT_TRUE(fired);
}

TEST(SchedulerTest, ElapsedTimeFollowsTheTimeThatPassesNotTheWallClock)
{
    FakeScheduler scheduler;
    const DateTime start = scheduler.now();
    EXPECT_EQ(scheduler.elapsed(), Duration(0));
    scheduler.advanceBy(seconds(90));
    EXPECT_EQ(scheduler.elapsed(), seconds(90));
    // The device's clock is set back an hour, then forward a day: no time passed.
    scheduler.setNow(start.add(-std::chrono::hours(1)));
    scheduler.setNow(start.add(std::chrono::hours(24)));
    EXPECT_EQ(scheduler.elapsed(), seconds(90));
    // Time the fake moves on itself, by a timer it fires, counts again.
    runTask(scheduler.sleep(seconds(5)));
    // 90 seconds advanced by hand plus the 5 of the sleep; the two clock changes add nothing.
    EXPECT_EQ(scheduler.elapsed(), seconds(95));

    SystemScheduler system;
    const Duration before = system.elapsed();
    runTask(system.sleep(milliseconds(5)));
    EXPECT_GT(system.elapsed(), before);
}

TEST(SchedulerTest, SystemSchedulerFiresAndCancels)
{
    SystemScheduler scheduler;
    bool fired = false;
    bool cancelledFired = false;
    auto handle = scheduler.singleShot(milliseconds(1), nullptr, [&]() { cancelledFired = true; });
    // Cancelled before the event loop has had a chance to run, so even a one-millisecond timer
    // can't have fired yet.
    handle.cancel();
    // The returned handle is dropped at once and the timer still has to fire, so letting go of a
    // handle is not a cancellation.
    scheduler.singleShot(milliseconds(1), nullptr, [&]() { fired = true; });
    runTask(scheduler.sleep(milliseconds(20)));
    EXPECT_TRUE(fired);
    EXPECT_FALSE(cancelledFired);
}
