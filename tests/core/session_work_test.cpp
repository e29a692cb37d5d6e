// The work that runs for a signed-in student: the application lifecycle, the foreground
// runner, messenger polling, and how logout stops both services.

#include "support/owner_ids.h"
#include "support/in_memory_secure_store.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/auth/session_scope.h"
#include "core/config/preferences.h"
#include "core/config/service_endpoints.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/network/ardenta_api_client.h"
#include "core/services/foreground_polling.h"
#include "core/services/session_work.h"
#include "features/elearning/messenger/messenger_polling_service.h"
#include "features/timetable/next_class_notification_service.h"
#include "core/state/core_providers.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/object_store.h"
#include "features/settings/settings_notifier.h"
#include "features/settings/settings_repository.h"

#include "support/fake_lifecycle.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "support/printers.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QQuickWindow>

using namespace kelmor;
using kelmor::testing::FakeLifecycle;
using kelmor::testing::FakeScheduler;
using kelmor::testing::Gate;
using kelmor::testing::RecordingNotificationFacility;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::TempAppDir;
using namespace Qt::Literals::StringLiterals;
using State = AppLifecycleState;

namespace {

// --- The lifecycle of the main window ---------------------------------------------------------

TEST(AppLifecycleTest, ResumedIsAVisibleWindowThatIsNotMinimised)
{
    // An unknown state allows foreground work, so checks are not held up before there is a window
    // to watch.
    WindowLifecycle lifecycle;
    EXPECT_EQ(lifecycle.state(), State::unknown) << "before the window is known";
    EXPECT_TRUE(lifecycle.mayRunInForeground());

    QQuickWindow window;
    std::vector<State> heard;
    // Connected before watch(), because taking up a window that is not shown yet is itself a
    // change, from unknown to hidden.
    QObject::connect(&lifecycle, &AppLifecycle::stateChanged, [&](State state) { heard.push_back(state); });
    lifecycle.watch(&window);

    struct Case {
        const char *name;
        std::function<void()> act;
        State expected;
    };
    const Case cases[] = {
        {"shown", [&]() { window.show(); }, State::resumed},
        {"minimised", [&]() { window.showMinimized(); }, State::minimized},
        {"restored", [&]() { window.showNormal(); }, State::resumed},
        {"hidden into the tray", [&]() { window.hide(); }, State::hidden},
        {"shown maximised", [&]() { window.showMaximized(); }, State::resumed},
    };
    for (const Case &c : cases) {
        c.act();
        // The platform reports window changes through events, so the state is read only after
        // these have been handled.
        kelmor::testing::drainEvents();
        EXPECT_EQ(lifecycle.state(), c.expected) << c.name;
        EXPECT_EQ(lifecycle.isResumed(), c.expected == State::resumed) << c.name;
    }
    // Six signals for five cases: the first hidden comes from watch(), the others from the cases
    // in order.
    EXPECT_EQ(heard, (std::vector<State>{State::hidden, State::resumed, State::minimized, State::resumed,
                                         State::hidden, State::resumed}))
        << "one signal per change";

    // Without a window there is nothing to know.
    lifecycle.watch(nullptr);
    EXPECT_EQ(lifecycle.state(), State::unknown);
}

// --- The foreground runner ----------------------------------------------------------------------

enum class Outcome { succeeds, fails, throws };

// A check whose outcomes the test scripts; one can be held open.
struct Script {
    std::vector<Outcome> outcomes; // taken in order; success once they run out
    // When each check began. Its length is also the number of checks so far and picks the outcome
    // of the next one.
    std::vector<DateTime> ranAt;
    Gate gate;
    std::shared_ptr<Scheduler> scheduler;
};

// Stands in for the real check. The runner sees a task that gives true, gives false or throws,
// after waiting at the gate if that is closed.
QCoro::Task<bool> scriptedCheck(std::shared_ptr<Script> script)
{
    // Recorded before the gate, so a check that is held open already counts as begun.
    script->ranAt.push_back(script->scheduler->now());
    // Fixed before the wait, so the outcome belongs to this check whatever is appended meanwhile.
    const size_t index = script->ranAt.size() - 1;
    QCoro::Task<> passing = script->gate.pass();
    co_await std::move(passing);
    const Outcome outcome = index < script->outcomes.size() ? script->outcomes[index] : Outcome::succeeds;
    if (outcome == Outcome::throws)
        throw std::runtime_error("the check broke");
    co_return outcome == Outcome::succeeds;
}

// Builds a runner with an interval of 30 s over a scripted check, a fake lifecycle and a fake
// clock. The check holds the script by shared pointer, so the tests can rewrite outcomes and close
// the gate between checks.
class ForegroundPollingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Time stands still unless a test advances it, so each delay can be measured exactly.
        scheduler->setAutoAdvance(false);
        script->scheduler = scheduler;
        // Set before the runner is built, so it starts out in the foreground.
        lifecycle->set(State::resumed);
        polling = std::make_unique<ForegroundPolling>(
            seconds(30), [s = script]() { return scriptedCheck(s); }, lifecycle, scheduler);
    }

    // Seconds from the first check to each check.
    std::vector<std::int64_t> offsets() const
    {
        // With no checks the loop does not run, so front() is never called on an empty list.
        std::vector<std::int64_t> out;
        for (const DateTime &t : script->ranAt)
            out.push_back(std::chrono::duration_cast<seconds>(t.difference(script->ranAt.front())).count());
        return out;
    }

    int checks() const { return static_cast<int>(script->ranAt.size()); }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Declared last and so destroyed first, while the lifecycle and the scheduler it was given
    // still exist.
    std::unique_ptr<ForegroundPolling> polling;
};

// Each failure in a row doubles the wait, starting from twice the interval: 30 s becomes 60, 120
// and 240, and the next step, 480, is cut to 300. The sixth check, at 1020 s, succeeds and brings
// the interval back to 30 s.
TEST_F(ForegroundPollingTest, FailuresBackOffAndOneSuccessReturnsToTheInterval)
{
    // A check that throws counts as a failure.
    script->outcomes = {Outcome::fails, Outcome::throws, Outcome::fails, Outcome::fails, Outcome::fails};
    polling->start();
    polling->start(); // harmless while running
    // The check must finish before its next timer exists, so events are drained first and the
    // clock is moved after that. Eight checks cover the five failures, the first success and two
    // ordinary intervals.
    while (checks() < 8) {
        kelmor::testing::drainEvents();
        ASSERT_TRUE(scheduler->advanceToNextTimer());
    }
    // Delays of 60, 120, 240, 300, 300 s after the failures, then 30 s again.
    EXPECT_EQ(offsets(), (std::vector<std::int64_t>{0, 60, 180, 420, 720, 1020, 1050, 1080}));
    // The success at 1020 s cleared the count of five.
    EXPECT_EQ(polling->failures(), 0);
}

// Runs the same runner through four starting states, then hides the window and brings it back. It
// shows both that nothing runs in the background and that the failures from before are forgotten
// on the resume.
TEST_F(ForegroundPollingTest, ChecksRunOnlyInTheForegroundAndAtOnceOnResume)
{
    struct Case {
        const char *name;
        State initial;
        int checksAtStart;
    };
    const Case cases[] = {
        {"not known yet", State::unknown, 1},
        {"resumed", State::resumed, 1},
        {"hidden in the tray", State::hidden, 0},
        {"minimised", State::minimized, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The script picks outcomes by the number of recorded checks, so clearing the list starts
        // each case at its first outcome.
        script->ranAt.clear();
        // Every check fails, so the wait after the resume shows the failures were forgotten.
        script->outcomes = std::vector<Outcome>(c.checksAtStart + 1, Outcome::fails);
        lifecycle->set(c.initial);
        polling->start();
        kelmor::testing::drainEvents();
        EXPECT_EQ(checks(), c.checksAtStart);

        // Into the background: the timer goes, nothing runs, however long.
        lifecycle->set(State::hidden);
        EXPECT_EQ(scheduler->pendingTimers(), 0);
        // Far longer than the longest backoff of 300 s, so a timer left behind would show up as an
        // extra check.
        scheduler->advanceBy(hours(2));
        EXPECT_EQ(checks(), c.checksAtStart);

        // Back: a check at once, counted as the first failure.
        lifecycle->set(State::resumed);
        kelmor::testing::drainEvents();
        EXPECT_EQ(checks(), c.checksAtStart + 1);
        // When the case began in the foreground, one check had already failed before the window
        // was hidden. A count kept over the pause would be 2 here.
        EXPECT_EQ(polling->failures(), 1);
        ASSERT_TRUE(scheduler->advanceToNextTimer());
        kelmor::testing::drainEvents();
        EXPECT_EQ(checks(), c.checksAtStart + 2);
        // One failure gives 60 s. If the earlier failure still counted, the wait would be 120 s.
        EXPECT_EQ(script->ranAt.back().difference(script->ranAt[script->ranAt.size() - 2]), seconds(60));

        // The runner is shared by the cases, so it has to be stopped before the next one sets its
        // own starting state.
        polling->stop();
        EXPECT_EQ(scheduler->pendingTimers(), 0);
    }
}

// A running check cannot be interrupted, so the runner has to remember what was asked of it
// meanwhile. A stop must leave no timer when the check ends, while a new start or a resume must
// lead to another check without overlapping the first.
TEST_F(ForegroundPollingTest, ACheckInFlightOutlivesAStopOrALifecycleChange)
{
    struct Case {
        const char *name;
        std::function<void(ForegroundPolling &, FakeLifecycle &)> meanwhile;
        int timersAfter;
        // How far the clock moves to the next check. It is not read for the stopped case, where no
        // timer is expected.
        Duration delayAfter;
    };
    const Case cases[] = {
        {"stopped", [](ForegroundPolling &p, FakeLifecycle &) { p.stop(); }, 0, {}},
        {"hidden and shown again",
         [](ForegroundPolling &, FakeLifecycle &l) {
             l.set(State::hidden);
             l.set(State::resumed);
         },
         1, Duration::zero()},
        {"stopped and started again",
         [](ForegroundPolling &p, FakeLifecycle &) {
             p.stop();
             p.start();
         },
         1, Duration::zero()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        script->ranAt.clear();
        // Closed before the start, so that the check is certain to be in flight when the case
        // acts.
        script->gate.close();
        polling->start();
        // No events are drained before this: the first check begins inside start() and runs as far
        // as the gate.
        ASSERT_EQ(checks(), 1);
        ASSERT_TRUE(polling->isInFlight());

        c.meanwhile(*polling, *lifecycle);
        // The second start or the resume came while a check was running, so it must not begin
        // another one.
        EXPECT_EQ(checks(), 1) << "never two checks at once";
        script->gate.open();
        ASSERT_TRUE(runUntil([&]() { return !polling->isInFlight(); }));
        // The check has ended by now. A timer exists only where polling was wanted again in the
        // meantime.
        EXPECT_EQ(scheduler->pendingTimers(), c.timersAfter);
        if (c.timersAfter > 0) {
            const DateTime before = scheduler->now();
            ASSERT_TRUE(scheduler->advanceToNextTimer());
            kelmor::testing::drainEvents();
            EXPECT_EQ(checks(), 2);
            // The delay is zero, not 30 s, because the check that ended belongs to the time before
            // the restart or resume and does not stand in for the new one.
            EXPECT_EQ(scheduler->now().difference(before), c.delayAfter) << "the next check follows at once";
        }
        polling->stop();
    }
}

// --- Messenger polling ------------------------------------------------------------------------------

// Conversations as the messenger reports them; a poll can be held open or made to fail.
class ScriptedConversations final : public MessengerPollSource {
public:
    ConversationPoll next;
    // When set, a poll fails with this error and next is ignored.
    std::optional<AppError> failure;
    Gate gate;
    int polls = 0;

    QCoro::Task<Result<ConversationPoll>> pollConversations() override
    {
        // Counted before the gate, so a test can wait for a poll to arrive and then act while it
        // is held.
        ++polls;
        QCoro::Task<> passing = gate.pass();
        co_await std::move(passing);
        // Looked at only after the gate, so what a test sets while a poll is held still decides
        // its answer.
        if (failure)
            co_return Result<ConversationPoll>::fail(*failure);
        co_return Result<ConversationPoll>::ok(next);
    }
};

// Name and text have defaults because the tests care mainly about the id and the unread count.
// Passing std::nullopt gives a conversation without a member's name or without a message.
PolledConversation conversation(qint64 id, int unread, std::optional<QString> name = u"Анна Петрова"_s,
                                std::optional<QString> text = u"Привет!"_s)
{
    return PolledConversation{id, unread, std::move(name), std::move(text)};
}

// A container as the application builds it for a signed-in student, with the platform and
// the messenger faked.
class SessionWorkTest : public ::testing::Test {
public:
    static constexpr qint64 kStudent = 48213;

    void SetUp() override
    {
        // Set first, so that whatever opens a file afterwards lands in the temporary directory.
        setAppDirectoryRoots(AppDirectoryRoots{dir.filePath(u"data"_s), dir.filePath(u"support"_s),
                                               dir.filePath(u"tmp"_s)});
        scheduler->setAutoAdvance(false);
        lifecycle->set(State::resumed);
        prefs = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s));
        ASSERT_TRUE(prefs);
        container = kelmor::testing::makeContainer({.scheduler = scheduler, .preferences = prefs});
        // The overrides come before any service is read, since a service is built from what the
        // container provides at that moment.
        container->overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
        container->overrideWithValue<engine::NotificationFacility>(notificationFacilityProvider, facility);
        container->overrideWithValue<MessengerPollSource>(messengerPollSourceProvider, source);
        ASSERT_TRUE(runTask(settings().set(setting::notificationsEnabled, true)));
        ASSERT_TRUE(runTask(settings().set(setting::notificationSound, false)));
        // The session is active before the polling service is created, as it is for a signed-in
        // student.
        container->get(sessionScopeProvider).activate(kStudent);
        service = container->read(messengerPollingServiceProvider);
    }

    void TearDown() override
    {
        // The container goes first, with the services that may still use the store. Then the store
        // is closed, and only then are the directories given back.
        container.reset();
        // Not every test opens the store, so there may be no instance to close.
        if (auto open = storage::ObjectStore::instance(u"default"_s))
            open->close();
        setAppDirectoryRoots(std::nullopt);
    }

    SettingsNotifier &settings() { return container->get(settingsProvider); }

    // Runs the next scheduled check and waits until it has armed the one after it.
    void nextCheck()
    {
        // Remembered before the clock moves, because the poll can begin while the timer fires. The
        // poll count shows that the check began, and the pending timer that it has finished, since
        // the next one is armed only then. This expects the polling timer to be the only one.
        const int polls = source->polls;
        ASSERT_TRUE(scheduler->advanceToNextTimer());
        ASSERT_TRUE(runUntil([&]() { return source->polls > polls && scheduler->pendingTimers() == 1; }));
    }

    // Returns what was posted since the last call and moves seen to the end, so a notification is
    // reported once. An absent payload is written as a dash.
    QStringList shownSince(size_t &seen) const
    {
        QStringList out;
        for (; seen < facility->shown.size(); ++seen) {
            const auto &shown = facility->shown[seen];
            // The three texts go in through one arg() call, which replaces them in a single pass,
            // so a percent sign inside a title or body is not taken for a placeholder.
            out << u"%1 %2 / %3 / %4"_s.arg(shown.id).arg(shown.title, shown.body, shown.payload.value_or(u"-"_s));
        }
        return out;
    }

    // Declared first and so destroyed last, after the members that may still hold files inside it.
    TempAppDir dir;
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<RecordingNotificationFacility> facility = std::make_shared<RecordingNotificationFacility>();
    std::shared_ptr<ScriptedConversations> source = std::make_shared<ScriptedConversations>();
    std::shared_ptr<Preferences> prefs;
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<MessengerPollingService> service;
};

// The rows are consecutive checks of one running service, not separate cases: each one starts from
// the counts the rows before it left behind, so their order matters.
TEST_F(SessionWorkTest, AConversationIsAnnouncedOnlyWhenItsUnreadCountGrows)
{
    struct Check {
        const char *name;
        QList<PolledConversation> conversations;
        // The unread counts the store held before this poll. They matter only for a conversation
        // the service has not counted yet; after that its own count decides.
        std::map<qint64, int> storedBefore;
        bool notificationsOn;
        std::optional<qint64> open;
        QStringList shown;
    };
    // Conversation 5 goes 2, 2, 3, 4, 4, 6, 6, then 0 and 1, and is announced at 2, 3 and the
    // final 1. The 4 is counted while notifications are off and the first 6 while the chat is
    // open, so neither is announced later. Dropping to 0 lowers the count, which makes 1 news
    // again. Conversation 12 has 3 stored and 3 now and stays silent, while 13 grows from 1 to 2.
    // An empty name falls back to the general title just as a missing one does.
    const Check checks[] = {
        {"2 unread, none before", {conversation(5, 2)}, {{5, 0}}, true, std::nullopt,
         {u"5 Анна Петрова / Привет! / chat:5"_s}},
        {"still 2", {conversation(5, 2)}, {}, true, std::nullopt, {}},
        {"3 now", {conversation(5, 3, u"Анна Петрова"_s, u"Ещё одно"_s)}, {}, true, std::nullopt,
         {u"5 Анна Петрова / Ещё одно / chat:5"_s}},
        {"notifications off: counted, not shown", {conversation(5, 4)}, {}, false, std::nullopt, {}},
        {"switched on again: nothing old", {conversation(5, 4)}, {}, true, std::nullopt, {}},
        {"open in the chat screen", {conversation(5, 6)}, {}, true, 5, {}},
        {"closed again: already counted", {conversation(5, 6)}, {}, true, std::nullopt, {}},
        {"new to the store, no member, no messages", {conversation(9, 1, std::nullopt, std::nullopt)}, {}, true,
         std::nullopt, {u"9 Новое сообщение / У вас новое сообщение в мессенджере / chat:9"_s}},
        {"the store's counts decide the first sight",
         {conversation(12, 3), conversation(13, 2, u""_s)},
         {{12, 3}, {13, 1}},
         true,
         std::nullopt,
         {u"13 Новое сообщение / Привет! / chat:13"_s}},
        {"read meanwhile", {conversation(5, 0)}, {}, true, std::nullopt, {}},
        {"and a new message after that", {conversation(5, 1)}, {}, true, std::nullopt,
         {u"5 Анна Петрова / Привет! / chat:5"_s}},
    };
    size_t seen = 0;
    bool started = false;
    const DateTime start = scheduler->now();
    int index = 0;
    for (const Check &c : checks) {
        SCOPED_TRACE(c.name);
        source->next = ConversationPoll{c.conversations, c.storedBefore};
        ASSERT_TRUE(runTask(settings().set(setting::notificationsEnabled, c.notificationsOn)));
        service->setActiveConversationId(c.open);
        // The first row is checked by the start itself, at once and without the clock moving; the
        // later rows wait for the timer.
        if (!started) {
            service->startPolling();
            started = true;
            ASSERT_TRUE(runUntil([&]() { return scheduler->pendingTimers() == 1; }));
        } else {
            nextCheck();
        }
        EXPECT_EQ(shownSince(seen), c.shown);
        // A failed check would have moved the clock by 60 s or more, so steps of exactly 30 s show
        // that not showing something is no failure.
        EXPECT_EQ(scheduler->now(), start.add(seconds(30) * index++)) << "every check succeeded";
    }
    ASSERT_FALSE(facility->shown.empty());
    EXPECT_EQ(facility->shown.front().details, NotificationService::messageDetails(false, true));
}

// The unread count stays at 2 throughout. A second announcement can therefore come only from
// counts that were dropped.
TEST_F(SessionWorkTest, AStopOrANewSessionForgetsTheCounts)
{
    // Nothing is stored for conversation 5, so its 2 unread messages are announced by the first
    // check.
    source->next = ConversationPoll{{conversation(5, 2)}, {}};
    service->startPolling();
    ASSERT_TRUE(runUntil([&]() { return scheduler->pendingTimers() == 1; }));
    ASSERT_EQ(facility->shown.size(), 1u);

    struct Case {
        const char *name;
        std::function<void(SessionWorkTest &)> act;
    };
    const Case cases[] = {
        {"stopped and started", [](SessionWorkTest &t) {
             t.service->stopPolling();
             EXPECT_EQ(t.scheduler->pendingTimers(), 0);
             t.service->startPolling();
         }},
        {"signed in again", [](SessionWorkTest &t) {
             // The same student, but a new session. The service goes on polling and is expected to
             // notice the change by itself.
             t.container->get(sessionScopeProvider).activate(kStudent);
             // Set after the sign-in and before the next check. If the check kept it, the
             // conversation would count as open and nothing would be shown, so the check has to
             // drop it together with the counts.
             t.service->setActiveConversationId(5);
             t.nextCheck();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = facility->shown.size();
        c.act(*this);
        // Waits for the new notification as well as the timer, so a timer alone does not pass for
        // a finished announcement.
        ASSERT_TRUE(runUntil([&]() { return scheduler->pendingTimers() == 1 && facility->shown.size() > before; }));
        EXPECT_EQ(facility->shown.back().id, 5) << "the same count is news again";
        EXPECT_EQ(service->activeConversationId(), std::nullopt);
    }
}

// A check without a session and a check the messenger cannot answer have to be treated alike: both
// count as failures and double the wait.
TEST_F(SessionWorkTest, AFailedCheckBacksOff)
{
    struct Case {
        const char *name;
        std::function<void(SessionWorkTest &)> fail;
    };
    const Case cases[] = {
        {"no session", [](SessionWorkTest &t) { t.container->get(sessionScopeProvider).beginLogout(); }},
        {"Moodle unreachable",
         [](SessionWorkTest &t) { t.source->failure = AppError::network(u"SocketException: Connection refused"_s); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case before may have left the scope closing or the source failing, so both are put
        // right before the new failure is set up.
        container->get(sessionScopeProvider).activate(kStudent);
        source->failure.reset();
        // Stopping also forgets the failures. Otherwise the second case would go on from the first
        // one's backoff and wait longer than 60 s.
        service->stopPolling();
        c.fail(*this);
        const DateTime start = scheduler->now();
        service->startPolling();
        ASSERT_TRUE(runUntil([&]() { return scheduler->pendingTimers() == 1; }));
        ASSERT_TRUE(scheduler->advanceToNextTimer());
        // Twice the interval of 30 s, the wait after a single failure.
        EXPECT_EQ(scheduler->now().difference(start), seconds(60));
        // Lets the second check finish and arm its timer, so the next case does not begin with a
        // check in flight.
        ASSERT_TRUE(runUntil([&]() { return scheduler->pendingTimers() == 1; }));
    }
    service->stopPolling();
}

// Opens the real store, but only once the gate lets it through. The gate is taken by value, so it
// lives in the coroutine for as long as the wait lasts.
QCoro::Task<AppStoreResult> openStoreAfter(Gate gate)
{
    QCoro::Task<> passing = gate.pass();
    co_await std::move(passing);
    QCoro::Task<AppStoreResult> opening = openAppDatabase();
    co_return co_await std::move(opening);
}

// Two pieces of session work that only this file declares, inert unless a test arms
// them: the first one's stop waits at a gate, the second notes that it was asked to stop.
// Declared once per process and after the application's own pieces, they stay declared
// for the other tests, which never arm them.
struct TestPieces {
    // While this is empty, the first piece's stop ends at once.
    std::optional<Gate> slowStop;
    int secondAsked = 0;
};

TestPieces &declareTestPieces()
{
    // Static, so it lasts as long as the declared pieces, and the lambdas below can use it without
    // capturing it.
    static TestPieces pieces;
    // The initialiser of a static local runs once per process, so repeated calls do not declare
    // the pieces again.
    [[maybe_unused]] static const bool declared = [] {
        declareSessionWork(u"a test's slow piece"_s, [](state::ProviderContainer &) -> QCoro::Task<> {
            // Works on its own copy of the gate, so clearing the field does not pull the gate away
            // from a stop that is waiting.
            if (const std::optional<Gate> gate = pieces.slowStop) {
                QCoro::Task<> passing = gate->pass();
                co_await std::move(passing);
            }
        });
        declareSessionWork(u"a test's second piece"_s, [](state::ProviderContainer &) -> QCoro::Task<> {
            ++pieces.secondAsked;
            // Makes this lambda a coroutine. Without it the body would be an ordinary function
            // that returns no task.
            co_return;
        });
        return true;
    }();
    return pieces;
}

// A piece whose stop waits does not hold back the stop of the pieces declared after it:
// every piece is asked to stop before the logout waits for any, whatever order their
// files declared them in.
TEST_F(SessionWorkTest, EveryPieceIsAskedToStopBeforeTheLogoutWaitsForAny)
{
    container->overrideWithValue<SecureStore>(secureStoreProvider, std::make_shared<InMemorySecureStore>());
    TestPieces &pieces = declareTestPieces();
    Gate gate;
    gate.close();
    // Copies of a gate share their state: the piece waits at the copy, and the test sees the
    // arrival and opens it through its own.
    pieces.slowStop = gate;
    // The pieces live for the whole process, so the count is set back before it is compared.
    pieces.secondAsked = 0;

    auto &coordinator = container->get(sessionLogoutCoordinatorProvider);
    // The logout is started and its task kept, so the test can look at the state while the slow
    // piece holds it up.
    QCoro::Task<int> loggingOut = coordinator.run(std::nullopt);
    ASSERT_TRUE(runUntil([&]() { return gate.arrivals() == 1; }));
    EXPECT_EQ(pieces.secondAsked, 1) << "asked while the slow piece still waits";
    EXPECT_TRUE(container->get(sessionScopeProvider).currentSnapshot()) << "the session goes only after the work";

    gate.open();
    EXPECT_EQ(runTask(std::move(loggingOut)), 0);
    // Still 1, so the second piece is not asked again once the waiting is over.
    EXPECT_EQ(pieces.secondAsked, 1);
    // The pieces stay declared for later tests, so the gate is removed to make them inert again.
    pieces.slowStop.reset();
}

// Logout's first step stops both services; what they were doing for the old session ends
// without a trace.
TEST_F(SessionWorkTest, LogoutStopsBothAndLateResultsPostNothing)
{
    // The lesson and the clock below are given in local time, so the zone is fixed to make them
    // mean the same on any machine.
    const kelmor::test::ScopedTimeZone moscow("Europe/Moscow");
    auto secure = std::make_shared<InMemorySecureStore>();
    container->overrideWithValue<SecureStore>(secureStoreProvider, secure);
    container->overrideWithValue(serviceEndpointsProvider,
                                 std::make_shared<ServiceEndpoints>(ServiceEndpoints::releaseDefaults()));
    // Shared by copy with the service's store opener below, so the test decides when the
    // reminder's evaluation gets its store.
    Gate storeGate;
    container->overrideWith<NextClassNotificationService>(
        nextClassNotificationServiceProvider, [storeGate](state::ProviderContainer &c) {
            // The real reminder service with the container's own preferences, notifications and
            // scheduler; only the opening of the store is replaced.
            NextClassNotificationService::Dependencies deps{c.read(sharedPrefsProvider),
                                                            c.read(notificationServiceProvider),
                                                            c.read(schedulerProvider), {}};
            deps.openStore = [storeGate]() { return openStoreAfter(storeGate); };
            return std::make_shared<NextClassNotificationService>(std::move(deps));
        });
    // Opened directly and not through the gate, so the timetable can be written before anything is
    // held back.
    auto opened = runTask(openAppDatabase());
    ASSERT_TRUE(opened);
    TimetableDay today;
    // The day belongs to the signed-in student, so the reminder would have a lesson to work with.
    today.ownerStudentId = kelmor::testing::ownerOf(kStudent);
    today.dateStr = timetableDayKey(QDate(2026, 9, 1));
    today.weekday = u"вторник"_s;
    TimetableLesson lesson;
    // An hour after the clock's 12:00, so a lesson still lies ahead when monitoring begins.
    lesson.time = u"13:00-14:30"_s;
    lesson.subject = u"S"_s;
    today.lessons = {lesson};
    ASSERT_TRUE(opened.value()->writeTxn([&]() { opened.value()->collection<TimetableDay>().put(today); }));
    ASSERT_TRUE(runTask(settings().set(setting::nextClassNotificationEnabled, true)));
    // Finished before the services start, so that missing notifications cannot be put down to a
    // facility that was not ready.
    ASSERT_TRUE(runTask(container->get(notificationServiceProvider).init()));

    // 12:00 in Moscow: the reminder's evaluation waits for the store, the messenger's poll
    // for Moodle.
    scheduler->setNow(DateTime::local(2026, 9, 1, 12, 0));
    // Both gates are closed before the services start, so each one is sure to be in the middle of
    // its work when the logout begins.
    storeGate.close();
    source->gate.close();
    // Two unread messages without a stored count would normally be announced, so silence at the
    // end is the effect of the logout.
    source->next = ConversationPoll{{conversation(5, 2)}, {}};
    auto &reminders = container->get(nextClassNotificationServiceProvider);
    // The task is kept and not waited for here, because it may not end before the store gate
    // opens.
    QCoro::Task<> monitoring = reminders.startMonitoring(kelmor::testing::ownerOf(kStudent));
    service->startPolling();
    // Both pieces of work have reached their gates; logging out earlier would only test services
    // that had not begun.
    ASSERT_TRUE(runUntil([&]() { return storeGate.arrivals() == 1 && source->polls == 1; }));

    auto &coordinator = container->get(sessionLogoutCoordinatorProvider);
    QCoro::Task<int> loggingOut = coordinator.run(std::nullopt);
    // Opened only after the logout has been started, so the store and the poll answer for a
    // session that is being ended.
    storeGate.open();
    source->gate.open();
    EXPECT_EQ(runTask(std::move(loggingOut)), 0);
    // Monitoring has to end normally too; an exception in it would fail the test here.
    runTask(std::move(monitoring));
    // The evaluation can outlast the logout, so the test waits for it before judging what was
    // posted.
    ASSERT_TRUE(runUntil([&]() { return reminders.pendingJobs() == 0; }));
    // Gives a late post its chance to happen before the checks below.
    kelmor::testing::drainEvents();

    // The reminder is withdrawn when monitoring starts and when it stops; neither it nor
    // the message is ever posted.
    EXPECT_EQ(facility->operations, (QStringList{u"cancel 42"_s, u"cancel 42"_s}));
    EXPECT_EQ(scheduler->pendingTimers(), 0) << "no timer of either is left";
    // Stopping also removes the stored owner, so the preferences no longer name the student who
    // signed out.
    EXPECT_EQ(prefs->getInt(u"next_class_monitoring_owner"_s), std::nullopt);
    EXPECT_EQ(facility->cancelAllCalls, 1);
}

} // namespace
