// The minute ticker on fake time and a lifecycle the test moves.

#include "core/lifecycle/app_lifecycle.h"
#include "core/utils/minute_ticker.h"

#include "support/fake_lifecycle.h"
#include "support/fake_scheduler.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/scoped_time_zone.h"

#include <gtest/gtest.h>

#include <QQuickItem>

#include <functional>
#include <memory>
#include <vector>

namespace kelmor {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using kelmor::testing::FakeLifecycle;
using kelmor::testing::FakeScheduler;

// Checks when a MinuteTicker rebuilds and when it holds a timer, with time moved by the tests
// themselves. Tests that need a live ticker build a TickerFixture, take a ticker from make(), then
// step the shared fake scheduler or lifecycle and read builds(), now() and isWaiting(). The delay
// to the next minute is also checked on its own, as a table of instants and zones, and the last
// test binds a QML clock to the ticker. The zone is the first member, so it is in force before a
// ticker exists and is destroyed last.
struct TickerFixture {
    explicit TickerFixture(DateTime start)
    {
        // Time stands still until a test calls advanceBy(), so a build count can be checked one
        // millisecond before a timer is due and again when it is.
        scheduler->setAutoAdvance(false);
        scheduler->setNow(start);
    }

    // The ticker shares the fixture's scheduler and lifecycle, so steps taken on the fixture reach
    // it.
    std::unique_ptr<MinuteTicker> make(bool enabled = true)
    {
        return std::make_unique<MinuteTicker>(scheduler, lifecycle, enabled);
    }

    const test::ScopedTimeZone zone{"Europe/Moscow"};
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
};

TEST(MinuteTickerTest, RebuildsOnceJustAfterEveryMinuteBoundary)
{
    // The first wait is 60 ms: 10 ms to reach 10:16:00 and 50 ms beyond it, so 59 ms must not be
    // enough.
    TickerFixture f(DateTime::utc(2026, 9, 1, 7, 15, 59, 990)); // 10:15:59.990 in Moscow
    auto ticker = f.make();
    EXPECT_EQ(ticker->builds(), 1);
    EXPECT_EQ(ticker->now(), DateTime::local(2026, 9, 1, 10, 15, 59, 990));

    f.scheduler->advanceBy(59ms);
    EXPECT_EQ(ticker->builds(), 1);
    f.scheduler->advanceBy(1ms);
    EXPECT_EQ(ticker->builds(), 2);
    EXPECT_EQ(ticker->now(), DateTime::local(2026, 9, 1, 10, 16, 0, 50));

    // From 10:16:00.050 the next target is 10:17:00.050, exactly 60 s on, so the offset past the
    // boundary does not grow from minute to minute.
    f.scheduler->advanceBy(60s);
    EXPECT_EQ(ticker->builds(), 3);
    EXPECT_EQ(ticker->now().minute(), 17);
    EXPECT_EQ(f.scheduler->pendingTimers(), 1);

    ticker.reset(); // its timer goes with it
    EXPECT_EQ(f.scheduler->pendingTimers(), 0);
}

// Making a ticker counts as the first build, so a count of 1 means nothing was rebuilt afterwards.
// In the case switched on late, five disabled minutes end at 10:20:30 and add nothing; the next
// five cross 10:21 to 10:25, which gives 1 + 5 = 6.
TEST(MinuteTickerTest, WaitsOnlyWhileEnabledInTheForegroundAndAllowedToTick)
{
    using Step = std::function<void(TickerFixture &, MinuteTicker &)>;
    const Step toBackground = [](TickerFixture &f, MinuteTicker &) { f.lifecycle->set(AppLifecycleState::hidden); };
    const Step minimize = [](TickerFixture &f, MinuteTicker &) { f.lifecycle->set(AppLifecycleState::minimized); };
    const Step resume = [](TickerFixture &f, MinuteTicker &) { f.lifecycle->set(AppLifecycleState::resumed); };
    const Step enable = [](TickerFixture &, MinuteTicker &t) { t.setEnabled(true); };
    const Step disable = [](TickerFixture &, MinuteTicker &t) { t.setEnabled(false); };
    const Step hideView = [](TickerFixture &, MinuteTicker &t) { t.setTickerModeEnabled(false); };
    const Step showView = [](TickerFixture &, MinuteTicker &t) { t.setTickerModeEnabled(true); };
    const Step wait = [](TickerFixture &f, MinuteTicker &) { f.scheduler->advanceBy(minutes(5)); };

    struct Case {
        const char *name;
        bool enabled;
        std::vector<AppLifecycleState> before; // reported before the ticker is made
        std::vector<Step> steps;
        bool waiting;
        int builds;
    };
    const Case cases[] = {
        {"enabled from the start", true, {}, {}, true, 1},
        {"made disabled never fires", false, {}, {wait}, false, 1},
        {"switched on, it counts down to the next minute", false, {}, {wait, enable, wait}, true, 6},
        {"switched off, it stops", true, {}, {disable, wait}, false, 1},
        {"made in the background", true, {AppLifecycleState::hidden}, {wait}, false, 1},
        {"made once the window shows", true, {AppLifecycleState::resumed}, {}, true, 1},
        {"the background stops it", true, {}, {toBackground, wait}, false, 1},
        {"coming back rebuilds at once and waits again", true, {}, {toBackground, wait, resume}, true, 2},
        {"hidden then minimised is still the background", true, {}, {toBackground, minimize, wait}, false, 1},
        {"a view that hides it stops it", true, {}, {hideView, wait}, false, 1},
        {"shown again it waits, without an extra build", true, {}, {hideView, wait, showView}, true, 1},
        {"shown again in the background it stays idle", true, {}, {toBackground, hideView, showView}, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TickerFixture f(DateTime::utc(2026, 9, 1, 7, 15, 30));
        // These states are set before the ticker exists, so they test what it finds when it is
        // made, not how it reacts to a change.
        for (AppLifecycleState state : c.before)
            f.lifecycle->set(state);
        auto ticker = f.make(c.enabled);
        for (const Step &step : c.steps)
            step(f, *ticker);
        EXPECT_EQ(ticker->isWaiting(), c.waiting);
        // The flag and the scheduler must agree: an idle ticker leaves no timer behind, and a
        // waiting one has a single timer however often it was switched.
        EXPECT_EQ(f.scheduler->pendingTimers(), c.waiting ? 1 : 0);
        EXPECT_EQ(ticker->builds(), c.builds);
    }
}

// The delay is the rest of the current minute plus 50 ms. From 7:15:59.990 that is 10 + 50 = 60
// ms; exactly on a minute it is a whole minute more, 60000 + 50 ms, not just the 50.
TEST(MinuteTickerTest, TheWaitEndsJustAfterTheNextMinuteOfTheLocalClock)
{
    struct Case {
        const char *zone;
        DateTime now;
        Duration delay;
    };
    const Case cases[] = {
        {"Europe/Moscow", DateTime::utc(2026, 9, 1, 7, 15, 59, 990), 60ms},
        {"Europe/Moscow", DateTime::utc(2026, 9, 1, 7, 15), 60050ms},
        {"Europe/Moscow", DateTime::utc(2026, 12, 31, 20, 59, 30, 500), 29550ms},
        {"Asia/Kolkata", DateTime::utc(2026, 9, 1, 7, 15, 20), 40050ms},
        // The clock jumps from 01:59:59 to 03:00: the next minute is still 30 s away.
        {"Europe/Berlin", DateTime::utc(2026, 3, 29, 0, 59, 30), 30050ms},
        // The clock goes back from 02:59:59 to 02:00.
        {"Europe/Berlin", DateTime::utc(2026, 10, 25, 0, 59, 45), 15050ms},
    };
    for (const Case &c : cases) {
        const test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(MinuteTicker::delayToNextMinute(c.now), c.delay) << c.zone << ' ' << c.now.toString();
    }
}

TEST(MinuteTickerTest, AViewBoundToNowFollowsTheMinuteWhileVisible)
{
    TickerFixture f(DateTime::utc(2026, 9, 1, 7, 15, 59, 990));
    const auto ticker = f.make();
    testing::QmlHarness harness;
    QQuickItem *probe = harness.load(
        QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/core/qml/MinuteTickerProbe.qml")).toString(),
        {{u"ticker"_s, QVariant::fromValue<QObject *>(ticker.get())}});
    ASSERT_NE(probe, nullptr) << harness.errors();
    QQuickItem *clock = harness.find(u"clock"_s);
    ASSERT_NE(clock, nullptr);
    EXPECT_EQ(clock->property("text").toString(), u"10:15"_s);

    f.scheduler->advanceBy(60ms);
    EXPECT_EQ(clock->property("text").toString(), u"10:16"_s);

    // Hiding the probe has to reach the ticker through the view, since this test does not call
    // setTickerModeEnabled() itself.
    probe->setVisible(false);
    EXPECT_FALSE(ticker->isWaiting());
    f.scheduler->advanceBy(minutes(3));
    EXPECT_EQ(ticker->builds(), 2);

    // The hidden clock ran on to 10:19:00.050 without a build. Showing the view starts a new wait,
    // which ends one minute later at 10:20:00.050.
    probe->setVisible(true);
    EXPECT_TRUE(ticker->isWaiting());
    f.scheduler->advanceBy(minutes(1));
    EXPECT_EQ(clock->property("text").toString(), u"10:20"_s);
}

} // namespace
} // namespace kelmor
