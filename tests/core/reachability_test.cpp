/*
 * Tests the mark that tells whether the server counts as unreachable. Reports of failure and
 * success go in, a fake scheduler moves time by hand, and the unreachable value and its change
 * signal are checked at chosen moments. A failure starts an eight-second grace, a success within
 * it cancels the pending change, and a success after it clears the mark. The last test covers who
 * keeps the mark alive and what happens to its timer when it goes.
 */
#include "core/network/server_reachability.h"
#include "core/state/core_providers.h"

#include "support/fake_scheduler.h"

#include "support/printers.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <vector>

namespace kelmor {
namespace {

using kelmor::testing::FakeScheduler;
using namespace std::chrono_literals;

struct ReachabilityFixture {
    ReachabilityFixture()
    {
        scheduler->setAutoAdvance(false);
        // The fake scheduler has to be in place before the first read of the reachability
        // provider, since that read builds the mark.
        container.overrideWithValue<Scheduler>(schedulerProvider, scheduler);
        reachability = container.read(serverReachabilityProvider);
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    state::ProviderContainer container;
    std::shared_ptr<ServerReachability> reachability;
};

TEST(ServerReachabilityTest, FollowsTheReportsWithAnEightSecondGrace)
{
    enum class Do { failure, success, expectReachable, expectUnreachable };
    struct Step {
        milliseconds at; // since the start of the case
        Do what;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        int notifications;
    };
    // The expected moments sit on both sides of the limit, such as 7999 ms and 8 s. In the last
    // case the success at 3 s drops the first grace and the failure at 4 s starts another, so the
    // mark flips at 4 + 8 = 12 s rather than at 8 s.
    const std::vector<Case> cases = {
        {"starts reachable", {{0ms, Do::expectReachable}}, 0},
        {"success alone is quiet", {{0ms, Do::success}, {20s, Do::expectReachable}}, 0},
        {"failure without a success",
         {{0ms, Do::failure}, {7999ms, Do::expectReachable}, {8s, Do::expectUnreachable}}, 1},
        {"success 3 s after a failure",
         {{0ms, Do::failure}, {3s, Do::success}, {3s, Do::expectReachable}, {60s, Do::expectReachable}}, 0},
        {"a second failure does not restart the grace",
         {{0ms, Do::failure}, {5s, Do::failure}, {7999ms, Do::expectReachable}, {8s, Do::expectUnreachable},
          {13s, Do::expectUnreachable}}, 1},
        {"success clears the mark at once",
         {{0ms, Do::failure}, {8s, Do::expectUnreachable}, {10s, Do::success}, {10s, Do::expectReachable},
          {30s, Do::expectReachable}}, 2},
        {"failures while unreachable notify nothing new",
         {{0ms, Do::failure}, {8s, Do::expectUnreachable}, {9s, Do::failure}, {30s, Do::expectUnreachable}}, 1},
        {"a failure after a success starts a fresh grace",
         {{0ms, Do::failure}, {3s, Do::success}, {4s, Do::failure}, {11999ms, Do::expectReachable},
          {12s, Do::expectUnreachable}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ReachabilityFixture f;
        QSignalSpy changed(f.reachability.get(), &ServerReachability::unreachableChanged);
        milliseconds now{0};
        for (const Step &step : c.steps) {
            SCOPED_TRACE(::testing::Message() << "at " << step.at.count() << " ms");
            // Step times are absolute, so only the difference to the last step is advanced: 8 s
            // after 7999 ms moves the clock by 1 ms. Steps must therefore be listed in ascending
            // time; equal times advance by zero.
            f.scheduler->advanceBy(step.at - now);
            now = step.at;
            switch (step.what) {
            case Do::failure:
                f.reachability->reportFailure();
                break;
            case Do::success:
                f.reachability->reportSuccess();
                break;
            case Do::expectReachable:
                EXPECT_FALSE(f.reachability->unreachable());
                break;
            case Do::expectUnreachable:
                EXPECT_TRUE(f.reachability->unreachable());
                break;
            }
        }
        EXPECT_EQ(changed.count(), c.notifications);
        // Every notification carries the new value and reports an actual change.
        bool previous = false;
        // Starting from false, the values must alternate true, false, true.
        for (const QList<QVariant> &args : changed) {
            EXPECT_NE(args.at(0).toBool(), previous);
            previous = args.at(0).toBool();
        }
    }
}

TEST(ServerReachabilityTest, PropertyNotifiesQmlListeners)
{
    ReachabilityFixture f;
    const QMetaProperty property =
        f.reachability->metaObject()->property(f.reachability->metaObject()->indexOfProperty("unreachable"));
    ASSERT_TRUE(property.hasNotifySignal());
    QSignalSpy notify(f.reachability.get(), property.notifySignal());

    f.reachability->reportFailure();
    f.scheduler->advanceBy(8s);

    EXPECT_EQ(notify.count(), 1);
    EXPECT_TRUE(property.read(f.reachability.get()).toBool());
}

TEST(ServerReachabilityTest, ProviderKeepsOneMarkAndDisposalCancelsThePendingGrace)
{
    ReachabilityFixture f;
    EXPECT_EQ(f.container.read(serverReachabilityProvider), f.reachability);

    f.reachability->reportFailure();
    EXPECT_EQ(f.scheduler->pendingTimers(), 1);

    f.container.invalidate(serverReachabilityProvider);
    // The container and the fixture each hold a shared pointer, so the mark is destroyed, and its
    // timer with it, once both have let go.
    f.reachability.reset();
    EXPECT_EQ(f.scheduler->pendingTimers(), 0);
    f.scheduler->advanceBy(10s); // must not touch the destroyed mark

    EXPECT_FALSE(f.container.read(serverReachabilityProvider)->unreachable());
}

} // namespace
} // namespace kelmor
