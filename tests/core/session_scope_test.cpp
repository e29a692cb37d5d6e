/*
 * Checks how a session scope issues snapshots and when it stops accepting them. activate() returns
 * a snapshot of owner, key and generation; a job keeps it across its waits and passes it to
 * ensureCurrent(), which throws StaleSessionException once the session has changed. The generation
 * grows with activate() and beginLogout(), while completeLogout() leaves it alone and clears the
 * owner, so a snapshot can go stale either way. The tests go from single operations through a
 * table of sequences to a job on a fake clock, and end with the scope as its provider shares it.
 */
#include "core/auth/session_scope.h"

#include "support/owner_ids.h"
#include "support/fake_scheduler.h"
#include "support/run_task.h"

#include "support/printers.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kelmor {
namespace {

// Compared character by character with what(), so it has to change together with the exception's
// text.
constexpr const char *kStaleText = "StaleSessionException: session is no longer current";

// Checks the type and the message together, which EXPECT_THROW cannot do. An exception of another
// type is not caught here and leaves the helper, so it also fails the test.
void expectStale(const std::function<void()> &call)
{
    try {
        call();
        ADD_FAILURE() << "expected StaleSessionException";
    } catch (const StaleSessionException &stale) {
        EXPECT_STREQ(stale.what(), kStaleText);
    }
}

// Generation 0 belongs to a scope that has seen no operation. Without a session currentSnapshot()
// answers with an empty value, while requireSnapshot() throws.
TEST(SessionScopeTest, NewScopeHasNoSession)
{
    SessionScope scope;
    EXPECT_EQ(scope.generation(), 0);
    EXPECT_FALSE(scope.active());
    EXPECT_EQ(scope.studentId(), std::nullopt);
    EXPECT_EQ(scope.key(), std::nullopt);
    EXPECT_EQ(scope.currentSnapshot(), std::nullopt);
    expectStale([&] { scope.requireSnapshot(); });
}

// A rejected id must leave no mark, whether or not a session is active. The check therefore has to
// come before the generation, the owner or the signal is touched.
TEST(SessionScopeTest, ActivateRejectsNonPositiveIdsAndKeepsState)
{
    struct Case {
        qint64 id;
        const char *what;
    };
    // Zero is the nearest rejected value to the valid range. The lowest qint64 has no positive
    // counterpart, so a message built by negating the id would come out wrong for it.
    const std::vector<Case> cases = {
        {0, "Invalid argument (studentId): must be positive: 0"},
        {-5, "Invalid argument (studentId): must be positive: -5"},
        {std::numeric_limits<qint64>::min(),
         "Invalid argument (studentId): must be positive: -9223372036854775808"},
    };
    for (const bool withSession : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(::testing::Message() << "id " << c.id << ", earlier session " << withSession);
            SessionScope scope;
            std::optional<SessionSnapshot> earlier;
            if (withSession)
                earlier = scope.activate(42);
            // Created after the earlier activation, so that its signal is not counted and the
            // expected count is 0 in both variants.
            QSignalSpy changed(&scope, &SessionScope::changed);

            try {
                scope.activate(c.id);
                ADD_FAILURE() << "expected std::invalid_argument";
            } catch (const std::invalid_argument &error) {
                EXPECT_STREQ(error.what(), c.what);
            }

            EXPECT_EQ(changed.count(), 0);
            EXPECT_EQ(scope.generation(), withSession ? 1 : 0);
            EXPECT_EQ(scope.active(), withSession);
            // Without an earlier session both sides are empty, so one comparison covers both
            // variants.
            EXPECT_EQ(scope.currentSnapshot(), earlier);
            if (earlier) {
                EXPECT_TRUE(scope.isCurrent(*earlier));
            }
        }
    }
}

// The first activation takes the generation from 0 to 1, and id 42 gives the key student:42. The
// returned snapshot must equal what the scope reports itself.
TEST(SessionScopeTest, ActivateReturnsTheNewSessionsSnapshot)
{
    SessionScope scope;
    QSignalSpy changed(&scope, &SessionScope::changed);

    const SessionSnapshot snapshot = scope.activate(42);

    EXPECT_EQ(snapshot.owner(), kelmor::testing::ownerOf(42));
    EXPECT_EQ(snapshot.key(), QStringLiteral("student:42"));
    EXPECT_EQ(snapshot.generation(), 1);
    EXPECT_EQ(scope.currentSnapshot(), snapshot);
    EXPECT_EQ(scope.requireSnapshot(), snapshot);
    EXPECT_TRUE(scope.isCurrent(snapshot));
    EXPECT_NO_THROW(scope.ensureCurrent(snapshot));
    EXPECT_EQ(changed.count(), 1);
}

// Every operation moves the scope through Empty, Active and Closing as the table says,
// notifies once, and keeps the invariant "active implies an owner and its key".
TEST(SessionScopeTest, OperationsFollowTheStateTable)
{
    enum class Op { activate, beginLogout, completeLogout };
    struct Step {
        Op op;
        // The logout steps leave this at 0, a value activate() would reject; each activate step in
        // the table gives its own id.
        qint64 id = 0;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        qint64 generation;
        std::optional<qint64> studentId;
        bool active;
    };
    // For a sign-in after closing, activate makes the generation 1, beginLogout 2 and the second
    // activate 3. A full logout stops at 2, because completeLogout does not count. beginLogout
    // does count on an empty scope, which is why that case ends at 1.
    const std::vector<Case> cases = {
        {"nothing", {}, 0, std::nullopt, false},
        {"activate", {{Op::activate, 42}}, 1, 42, true},
        {"beginLogout when empty", {{Op::beginLogout}}, 1, std::nullopt, false},
        {"completeLogout when empty", {{Op::completeLogout}}, 0, std::nullopt, false},
        {"closing keeps the owner", {{Op::activate, 42}, {Op::beginLogout}}, 2, 42, false},
        {"closing twice", {{Op::activate, 42}, {Op::beginLogout}, {Op::beginLogout}}, 3, 42, false},
        {"full logout", {{Op::activate, 42}, {Op::beginLogout}, {Op::completeLogout}}, 2, std::nullopt, false},
        {"completeLogout from active", {{Op::activate, 42}, {Op::completeLogout}}, 1, std::nullopt, false},
        {"same owner again", {{Op::activate, 42}, {Op::activate, 42}}, 2, 42, true},
        {"other owner", {{Op::activate, 42}, {Op::activate, 7}}, 2, 7, true},
        {"sign-in after closing", {{Op::activate, 42}, {Op::beginLogout}, {Op::activate, 9}}, 3, 9, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionScope scope;
        QSignalSpy changed(&scope, &SessionScope::changed);
        for (const Step &step : c.steps) {
            switch (step.op) {
            case Op::activate:
                scope.activate(step.id);
                break;
            case Op::beginLogout:
                scope.beginLogout();
                break;
            case Op::completeLogout:
                scope.completeLogout();
                break;
            }
        }

        // One signal per step, even for a step that leaves the values as they were, such as
        // completeLogout on an empty scope.
        EXPECT_EQ(changed.count(), static_cast<int>(c.steps.size()));
        EXPECT_EQ(scope.generation(), c.generation);
        EXPECT_EQ(kelmor::testing::idOf(scope.studentId()), c.studentId);
        // The key is present exactly when the owner is, so a closing scope still has one although
        // it is not active.
        EXPECT_EQ(scope.key(), c.studentId ? std::optional(SessionScope::ownerKey(*c.studentId))
                                           : std::nullopt);
        EXPECT_EQ(scope.active(), c.active);
        if (c.active) {
            EXPECT_EQ(scope.currentSnapshot(),
                      SessionSnapshot(kelmor::testing::ownerOf(*c.studentId), SessionScope::ownerKey(*c.studentId), c.generation));
        } else {
            EXPECT_EQ(scope.currentSnapshot(), std::nullopt);
            expectStale([&] { scope.requireSnapshot(); });
        }
    }
}

// The returned snapshot equals the one from the sign-in, with generation 1, while the scope has
// already moved to 2. That is why the same value is handed back and at once refused as current.
TEST(SessionScopeTest, BeginLogoutHandsBackTheClosingSessionAndMakesItStale)
{
    SessionScope scope;
    const SessionSnapshot snapshot = scope.activate(42);

    const std::optional<SessionSnapshot> closing = scope.beginLogout();

    EXPECT_EQ(closing, snapshot);
    // Owner and key stay readable while the scope is closing; it takes completeLogout() or another
    // activation to change them.
    EXPECT_EQ(kelmor::testing::idOf(scope.studentId()), 42);
    EXPECT_EQ(scope.key(), QStringLiteral("student:42"));
    EXPECT_FALSE(scope.isCurrent(snapshot));
    expectStale([&] { scope.ensureCurrent(snapshot); });

    // A sign-in attempt without any active session still invalidates older work.
    EXPECT_EQ(scope.beginLogout(), std::nullopt);
    // One activation and two calls of beginLogout() make 3, although the second call found no
    // active session.
    EXPECT_EQ(scope.generation(), 3);
}

TEST(SessionScopeTest, SnapshotGoesStaleOnEveryLaterSessionChange)
{
    struct Case {
        const char *name;
        std::function<void(SessionScope &)> change;
        bool stillCurrent;
    };
    // completeLogout on its own leaves the generation at 1 and still makes the snapshot stale,
    // since no session is active afterwards. Comparing generations alone would miss that case.
    const std::vector<Case> cases = {
        {"no change", [](SessionScope &) {}, true},
        {"reading only", [](SessionScope &s) { (void)s.currentSnapshot(); }, true},
        {"beginLogout", [](SessionScope &s) { s.beginLogout(); }, false},
        {"completeLogout", [](SessionScope &s) { s.completeLogout(); }, false},
        {"same owner again", [](SessionScope &s) { s.activate(42); }, false},
        {"other owner", [](SessionScope &s) { s.activate(7); }, false},
        {"logout and same owner back", [](SessionScope &s) {
             s.beginLogout();
             s.completeLogout();
             // Owner and key match the snapshot again after this, but the generation is 3 and the
             // snapshot has 1. Only the generation tells the two sessions apart.
             s.activate(42);
         }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SessionScope scope;
        const SessionSnapshot snapshot = scope.activate(42);
        c.change(scope);
        EXPECT_EQ(scope.isCurrent(snapshot), c.stillCurrent);
        if (c.stillCurrent) {
            EXPECT_NO_THROW(scope.ensureCurrent(snapshot));
        } else {
            expectStale([&] { scope.ensureCurrent(snapshot); });
        }
    }
}

// Each refused snapshot differs from the current one in a single field, so each field has to be
// compared. Generations 0 and 2 around the current 1 show that the match is exact and not a test
// for older or newer.
TEST(SessionScopeTest, IsCurrentComparesOwnerKeyAndGeneration)
{
    SessionScope scope;
    scope.activate(42);
    EXPECT_TRUE(scope.isCurrent(SessionSnapshot(kelmor::testing::ownerOf(42), QStringLiteral("student:42"), 1)));
    EXPECT_FALSE(scope.isCurrent(SessionSnapshot(kelmor::testing::ownerOf(7), QStringLiteral("student:42"), 1)));
    EXPECT_FALSE(scope.isCurrent(SessionSnapshot(kelmor::testing::ownerOf(42), QStringLiteral("student:7"), 1)));
    EXPECT_FALSE(scope.isCurrent(SessionSnapshot(kelmor::testing::ownerOf(42), QStringLiteral("student:42"), 0)));
    EXPECT_FALSE(scope.isCurrent(SessionSnapshot(kelmor::testing::ownerOf(42), QStringLiteral("student:42"), 2)));
}

// The contract of every job: snapshot before the first wait, check after each wait.
QCoro::Task<QString> ownerJob(SessionScope *scope, Scheduler *scheduler, QStringList *writes)
{
    // Taken before the first wait, so the job belongs to the session that started it. Without a
    // session it throws here and nothing is written.
    const SessionSnapshot snapshot = scope->requireSnapshot();
    co_await scheduler->sleep(seconds(5));
    // Has to stand between the wait and the write. Without it a job started for one session would
    // write its result into the next one.
    scope->ensureCurrent(snapshot);
    writes->append(snapshot.key());
    co_return snapshot.key();
}

TEST(SessionScopeTest, JobEndsStaleWhenTheSessionChangesDuringItsWait)
{
    struct Case {
        const char *name;
        std::function<void(SessionScope &)> meanwhile; // 2 s into the job's 5 s wait
        bool completes;
    };
    const std::vector<Case> cases = {
        {"session unchanged", [](SessionScope &) {}, true},
        {"signed out", [](SessionScope &s) { s.beginLogout(); }, false},
        {"signed in again as the same owner", [](SessionScope &s) { s.activate(42); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own clock, so the 2 s and 5 s below count from the same moment.
        kelmor::testing::FakeScheduler scheduler;
        SessionScope scope;
        scope.activate(42);
        QStringList writes;
        // Set up before the job starts. It fires at 2 s, while the job sleeps until 5 s, so the
        // change always falls inside the wait.
        scheduler.singleShot(seconds(2), &scope, [&] { c.meanwhile(scope); });

        if (c.completes) {
            EXPECT_EQ(kelmor::testing::runTask(ownerJob(&scope, &scheduler, &writes)), QStringLiteral("student:42"));
            EXPECT_EQ(writes, QStringList{QStringLiteral("student:42")});
        } else {
            EXPECT_THROW(kelmor::testing::runTask(ownerJob(&scope, &scheduler, &writes)), StaleSessionException);
            // Nothing was written, because the check comes before the append and its exception
            // ends the job.
            EXPECT_TRUE(writes.isEmpty());
        }
    }
}

// Compares addresses, not contents: each call has to return the same object.
TEST(SessionScopeTest, StaleSessionExceptionIsOneConstantInstance)
{
    EXPECT_EQ(&StaleSessionException::instance(), &StaleSessionException::instance());
    EXPECT_STREQ(StaleSessionException::instance().what(), kStaleText);
}

TEST(SessionScopeTest, ProviderSharesOneScopeAndDropsItsListenersOnDispose)
{
    state::ProviderContainer container;
    // This shared pointer keeps the first scope alive after the provider has let go of it, which
    // the activation after the invalidation relies on.
    auto scope = container.read(sessionScopeProvider);
    EXPECT_EQ(container.read(sessionScopeProvider), scope);
    EXPECT_EQ(scope->generation(), 0);
    EXPECT_FALSE(scope->active());

    int notified = 0;
    QObject listener;
    QObject::connect(scope.get(), &SessionScope::changed, &listener, [&] { ++notified; });
    scope->activate(42);
    EXPECT_EQ(notified, 1);

    // Disposing of the provided scope drops its listeners, although the object itself lives on in
    // the test's pointer.
    container.invalidate(sessionScopeProvider);
    scope->activate(43); // the old instance no longer reaches anyone
    EXPECT_EQ(notified, 1);

    // The next read builds a new scope that starts at generation 0 and takes nothing over from the
    // old one.
    auto fresh = container.read(sessionScopeProvider);
    EXPECT_NE(fresh, scope);
    EXPECT_EQ(fresh->generation(), 0);
}

} // namespace
} // namespace kelmor
