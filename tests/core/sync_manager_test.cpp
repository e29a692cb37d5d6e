// The sync manager: one run per session generation, three workers taking the tasks in
// list order, failures kept to their task, and no task started for a session that ended.

#include "core/async/stale_session_exception.h"
#include "core/auth/session_scope.h"
#include "core/state/core_providers.h"
#include "core/sync/sync_manager.h"

#include "support/captured_log.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "support/run_task.h"
#include "support/demo_student.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <stdexcept>

using namespace kelmor;
using kelmor::testing::CapturedLog;
using kelmor::testing::Gate;
using kelmor::testing::runTask;
using namespace Qt::Literals::StringLiterals;

namespace {

using kelmor::testing::kStudent;

// What the tasks of the runs did, and the gates that hold them.
struct Board {
    // A name is added when boardTask is entered and reaches `finished` only at its last statement,
    // so a name in this list alone belongs to a task that is still waiting or has thrown.
    QStringList started;
    QStringList finished;
    int running = 0;
    int mostAtOnce = 0;
    // Keyed by task name, not by run: two runs waiting on the same name share one gate, and
    // opening it releases both. A name that was never closed gets a default Gate on first use,
    // which lets the task through.
    std::map<QString, Gate> gates;
    std::map<QString, QString> failures; // task → how it fails

    Gate &gate(const QString &name) { return gates[name]; }
    void closeAll(const QStringList &names)
    {
        for (const QString &name : names)
            gate(name).close();
    }
    void openAll()
    {
        // Touches just the gates already in the map; a task that asks for its gate later gets a
        // fresh default one.
        for (auto &[name, gate] : gates)
            gate.open();
    }
};

// A section as a repository behaves: wait for the network, check the session, then save
// (here: record) or fail the way the board says.
QCoro::Task<> boardTask(std::shared_ptr<Board> board, QString name, SyncContext context)
{
    board->started << name;
    // The increment happens inside the call, so the peak includes the task that is entering now.
    board->mostAtOnce = std::max(board->mostAtOnce, ++board->running);
    QCoro::Task<> waiting = board->gate(name).pass();
    co_await std::move(waiting);
    --board->running;
    // Looked up after the wait, so what counts is the board's state when the gate opens. The
    // count() check keeps operator[] from inserting an empty entry for a task that does not fail.
    const QString failure = board->failures.count(name) ? board->failures[name] : QString();
    if (failure == u"throws")
        throw std::runtime_error("the section broke");
    if (failure == u"goes stale")
        throw StaleSessionException::instance();
    // Has to stay between the wait and the recording: a task released after its session ended
    // throws here and never gets into `finished`.
    context.ensureCurrent();
    // Unlike the throwing cases this one falls through, so a task that reports an error still
    // counts as finished.
    if (failure == u"reports")
        SyncContext::report(name, Result<Unit, AppError>::fail(AppError::network(u"сервер недоступен"_s)));
    board->finished << name;
}

// The order matters: the tests compare `started` with leading slices of this list, so moving a
// name changes which task each step expects next.
const QStringList kSections{u"Profile"_s, u"Timetable"_s, u"Grants"_s,   u"SocialDocs"_s,
                            u"Achievements"_s, u"StudyPlan"_s, u"Academic"_s, u"MoodleMetadata"_s};

SyncTaskList boardTasks(const std::shared_ptr<Board> &board)
{
    SyncTaskList tasks;
    for (const QString &name : kSections) {
        // A plain function, not a coroutine, as its body has no co_await or co_return. The
        // logic_error therefore leaves the call itself, before any Task exists, while a throw
        // inside boardTask surfaces when its Task is awaited. boardTask takes its arguments by
        // value, so its frame does not depend on these captures.
        tasks << SyncTask{name, [board, name](SyncContext context) -> QCoro::Task<> {
                              if (board->failures.count(name) && board->failures[name] == u"throws at once")
                                  throw std::logic_error("no repository");
                              return boardTask(board, name, std::move(context));
                          }};
    }
    return tasks;
}

class SyncManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = std::make_unique<state::ProviderContainer>();
        container->overrideWithValue<Scheduler>(schedulerProvider, std::make_shared<kelmor::testing::FakeScheduler>());
        // The tasks copy the shared pointer held in `board` when this list is built, so a test
        // must change the Board in place and not point `board` at another one.
        container->overrideWith<SyncTaskList>(syncTasksProvider, [this](state::ProviderContainer &) {
            return std::make_shared<SyncTaskList>(boardTasks(board));
        });
    }

    SessionScope &scope() { return container->get(sessionScopeProvider); }
    // Asked of the container on every call, so after an invalidate the next call yields a new
    // manager; do not keep the reference across one.
    SyncManager &manager() { return container->get(syncManagerProvider); }

    std::shared_ptr<Board> board = std::make_shared<Board>();
    std::unique_ptr<state::ProviderContainer> container;
};

TEST_F(SyncManagerTest, WithoutASessionNothingRuns)
{
    runTask(manager().syncAllInBackground());
    scope().activate(kStudent);
    // completeLogout is left out on purpose of the check: a logout that has merely begun must
    // already keep tasks from starting.
    scope().beginLogout();
    runTask(manager().syncAllInBackground());
    EXPECT_TRUE(board->started.isEmpty());
}

TEST_F(SyncManagerTest, ThreeWorkersTakeTheTasksInListOrderAndEachRunsOnce)
{
    scope().activate(kStudent);
    board->closeAll(kSections);
    QCoro::Task<> first = manager().syncAllInBackground();
    QCoro::Task<> second = manager().syncAllInBackground(); // the same session joins the run
    EXPECT_EQ(board->started, kSections.mid(0, 3)) << "the first three start at once";

    // Each task that ends lets the next one of the list start, whichever ended.
    const struct {
        const char *opened;
        QStringList startedAfter;
    } steps[] = {
        {"Timetable", kSections.mid(0, 4)},
        {"Profile", kSections.mid(0, 5)},
        {"SocialDocs", kSections.mid(0, 6)},
        {"Grants", kSections.mid(0, 7)},
        {"Achievements", kSections},
    };
    // Opening Timetable frees one worker, which takes SocialDocs, the fourth name; Profile then
    // lets in Achievements, and so on until Achievements lets in MoodleMetadata, the eighth.
    for (const auto &step : steps) {
        SCOPED_TRACE(step.opened);
        board->gate(QString::fromUtf8(step.opened)).open();
        // The count is waited for first because the freed worker may need the event loop to go on;
        // the order is compared afterwards.
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return board->started.size() == step.startedAfter.size(); }));
        EXPECT_EQ(board->started, step.startedAfter);
    }
    // StudyPlan, Academic and MoodleMetadata are still held at this point, and neither run could
    // end without this.
    board->openAll();
    runTask(std::move(first));
    runTask(std::move(second));
    EXPECT_EQ(board->mostAtOnce, SyncManager::workerCount);
    EXPECT_EQ(board->finished.size(), kSections.size());
    EXPECT_EQ(board->started, kSections) << "no task ran twice";

    // A finished run is not joined: the next start runs every task again.
    runTask(manager().syncAllInBackground());
    // The gates stay open from before, so the second run passes straight through: 8 + 8 = 16
    // starts.
    EXPECT_EQ(board->started.size(), 2 * kSections.size());
}

TEST_F(SyncManagerTest, AFailingTaskNeverStopsTheOthers)
{
    const struct {
        const char *name;
        const char *failure;
        QString logLine;
    } cases[] = {
        {"an exception after a wait", "throws", u"Sync failed: runtime_error"_s},
        {"an exception before any wait", "throws at once", u"Sync failed: logic_error"_s},
        {"a session that ended", "goes stale", u"Sync failed: StaleSessionException"_s},
        {"an error result", "reports", u"[Profile] AppError.network(message: сервер недоступен)"_s},
    };
    scope().activate(kStudent);
    for (const auto &c : cases) {
        // Assigns into the existing Board, which the task list already points to, and so clears
        // records, gates and failures between cases.
        SCOPED_TRACE(c.name);
        *board = Board{};
        board->failures[u"Profile"_s] = QString::fromUtf8(c.failure);
        board->failures[u"Academic"_s] = QString::fromUtf8(c.failure);
        const CapturedLog log("kelmor.SyncManager");
        runTask(manager().syncAllInBackground());
        QStringList expected = kSections;
        // Both failing tasks throw before they are recorded, leaving six names; with "reports" all
        // eight remain.
        if (QByteArray(c.failure) != "reports")
            expected.removeAll(u"Profile"_s), expected.removeAll(u"Academic"_s);
        EXPECT_THAT(board->finished, ::testing::UnorderedElementsAreArray(expected));
        // The "Sync failed" lines carry no task name, so two failures give the same line twice (1
        // + 1). A reported error names its task, so the Profile line appears once (1 + 0) and the
        // other line is Academic's.
        EXPECT_EQ(log.lines().count(c.logLine), 1 + (QByteArray(c.failure) != "reports"))
            << log.lines().join(u'\n').toStdString();
        EXPECT_EQ(log.lines().size(), 2);
    }
}

TEST_F(SyncManagerTest, ALogoutStopsTheRunAndTheNextSessionStartsItsOwnAtOnce)
{
    scope().activate(kStudent);
    board->closeAll(kSections);
    QCoro::Task<> oldRun = manager().syncAllInBackground();
    ASSERT_EQ(board->started, kSections.mid(0, 3));

    // Logout: the session ends and the manager is disposed while its tasks still wait.
    scope().beginLogout();
    // From here manager() builds a new object, while oldRun is still suspended at its three gates.
    container->invalidate(syncManagerProvider);
    scope().completeLogout();
    scope().activate(kStudent);

    // The new session's run starts at once, while the old one is still finishing.
    QCoro::Task<> newRun = manager().syncAllInBackground();
    EXPECT_EQ(board->started, kSections.mid(0, 3) + kSections.mid(0, 3));

    board->openAll();
    runTask(std::move(oldRun));
    runTask(std::move(newRun));
    // Three starts from the old run plus all eight from the new one, 11 in total.
    EXPECT_EQ(board->started, kSections.mid(0, 3) + kSections) << "the old run starts no task after the logout";
    EXPECT_THAT(board->finished, ::testing::UnorderedElementsAreArray(kSections))
        << "the old run's tasks in flight stop at their session check and save nothing";
}

TEST_F(SyncManagerTest, TheOldRunEndingLeavesTheNewerRunToBeJoined)
{
    scope().activate(kStudent);
    board->closeAll(kSections);
    QCoro::Task<> oldRun = manager().syncAllInBackground();
    // No logout and no invalidate this time, so one manager holds both runs and must tell them
    // apart by generation.
    scope().activate(kStudent); // signed in again: a new generation
    QCoro::Task<> newRun = manager().syncAllInBackground();
    ASSERT_EQ(board->started.size(), 6);

    // The first three tasks end in both runs: the old run is over, the new one goes on.
    for (const QString &name : kSections.mid(0, 3))
        board->gate(name).open();
    runTask(std::move(oldRun));
    // 3 + 3 + 3: the new run's workers moved on to SocialDocs, Achievements and StudyPlan, whose
    // gates are closed, while the old run added none.
    ASSERT_EQ(board->started.size(), 9);
    QCoro::Task<> joined = manager().syncAllInBackground();
    // If the old run's end had made the manager forget the newer run, this call would start three
    // more tasks and give 12.
    EXPECT_EQ(board->started.size(), 9) << "a start joins the newer run";

    board->openAll();
    runTask(std::move(newRun));
    runTask(std::move(joined));
    EXPECT_THAT(board->finished, ::testing::UnorderedElementsAreArray(kSections))
        << "only the newer run saved, each of its tasks once";
}

} // namespace
