// A teacher's lesson reminder on its way: the routing object's rule of who takes the
// request, the host between the notification service and the entry screen, the workspace
// that takes the request and opens its timetable, and the reminder's timetable (the week
// of its day, the day alone, the switch).

#include "teacher_app/presentation/workspace/teacher_notification_host.h"
#include "teacher_app/presentation/workspace/teacher_notification_navigation.h"
#include "teacher_app/presentation/workspace/teacher_notification_timetable.h"
#include "teacher_app/presentation/workspace/teacher_workspace_controller.h"

#include "core/lifecycle/app_lifecycle.h"
#include "core/services/notification_service.h"
#include "core/widgets/snack_bars.h"
#include "support/fake_lifecycle.h"
#include "support/looks.h"
#include "support/recording_notifications.h"
#include "support/tab_walk.h"
#include "teacher_entry_test_support.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::runUntil;

// Follows a reminder from its payload to the timetable on screen, adding one layer at a time. The
// routing object keeps a single pending request, and screens register with it as entry or
// workspace. When a request arrives and no teacher screen is open, the host pushes the entry; an
// open workspace takes the request, which spends it, and shows its day or a snack bar. A request
// lives no longer than the last registration, which keeps the host from opening an entry again
// after the user has left it. Events are delivered later, so the tests wait or drain before they
// look.
const QString kMarch5 = u"teacher:timetable:v1:30577:2025-03-05"_s;
// Same person as the other payload but the next day, so the date alone shows which of two requests
// was taken.
const QString kMarch6 = u"teacher:timetable:v1:30577:2025-03-06"_s;

// Each screen of each case tries to take a request of its own. For two active workspaces the first
// gets nothing and the second gets the request; if the second is inactive, the first gets it. An
// entry never takes, even when it is the only screen.
TEST(TeacherNotificationNavigationTest, OnlyTheLastActiveWorkspaceTakesTheRequest)
{
    struct Screen {
        bool workspace;
        // Handed over as a function, since the routing object asks a screen whether it is active
        // and does not store the answer at registration.
        bool active;
    };
    const struct {
        const char *name;
        std::vector<Screen> screens;
        // Must have one value for each screen, as it is read with the same index.
        std::vector<bool> takes; // by screen
    } cases[] = {
        {"two active workspaces", {{true, true}, {true, true}}, {false, true}},
        {"the later workspace's route is gone", {{true, true}, {true, false}}, {true, false}},
        {"an entry above the workspace", {{true, true}, {false, true}}, {true, false}},
        {"only an entry", {{false, true}}, {false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t taker = 0; taker < c.screens.size(); ++taker) {
            // New for each taker, because a successful take would leave nothing for the next
            // screen to try.
            TeacherNotificationNavigation routing;
            // Declared after the routing object, so the registrations are destroyed first. They
            // have to be held here, as the request goes when the last one is disposed.
            std::vector<TeacherNotificationNavigation::Registration> registrations;
            for (const Screen &screen : c.screens)
                registrations.push_back(routing.registerRoute([active = screen.active] { return active; }, screen.workspace));
            ASSERT_TRUE(routing.receive(kMarch5));
            const std::optional<TeacherNotificationRequest> taken = routing.take(*registrations[taker]);
            EXPECT_EQ(taken.has_value(), c.takes[taker]) << "screen " << taker;
            EXPECT_EQ(routing.hasPendingRequest(), !c.takes[taker]) << "a refused take leaves the request";
            if (taken) {
                EXPECT_EQ(taken->target, *TeacherNotificationTarget::parse(kMarch5));
            }
            // Both outcomes end here with nothing: a taken request is spent, and a screen that was
            // refused is refused again.
            EXPECT_EQ(routing.take(*registrations[taker]), std::nullopt) << "once";
        }
    }
}

TEST(TeacherNotificationNavigationTest, RequestsRegistrationsAndTheirAnnouncements)
{
    TeacherNotificationNavigation routing;
    QSignalSpy changes(&routing, &TeacherNotificationNavigation::changed);

    // Only a teacher target is a request; the bare one has neither person nor date.
    EXPECT_FALSE(routing.receive(u"messenger"_s));
    EXPECT_FALSE(routing.receive(std::nullopt));
    // The form is right but February has no 30th day. Such a payload is refused whole and does not
    // fall back to the bare reminder.
    EXPECT_FALSE(routing.receive(u"teacher:timetable:v1:30577:2025-02-30"_s));
    drainEvents();
    // Checked after the queue was drained, so a refused payload really causes no announcement.
    EXPECT_EQ(changes.count(), 0);
    ASSERT_TRUE(routing.receive(u"teacher:timetable"_s));
    // The sequence starts at 1, so the three refused payloads used up no number.
    EXPECT_EQ(routing.pendingRequest(), (TeacherNotificationRequest{1, TeacherNotificationTarget()}));
    EXPECT_TRUE(routing.hasTeacherIntent()) << "a request alone holds the student sign-in";

    // A turn's changes are announced once, after the turn.
    const auto entry = routing.registerRoute([] { return true; });
    ASSERT_TRUE(routing.receive(kMarch5));
    // The bare request, the registration and the newer request are three changes, none of them
    // announced yet. Draining the queue then brings a single signal.
    EXPECT_EQ(changes.count(), 0);
    drainEvents();
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(routing.pendingRequest()->sequence, 2) << "the newer request replaces the older";

    // The last registration to go takes the request with it.
    const auto workspace = routing.registerRoute([] { return true; }, true);
    workspace->dispose();
    EXPECT_TRUE(routing.hasPendingRequest());
    entry->dispose();
    // A second dispose() of the same registration must do nothing.
    entry->dispose();
    EXPECT_FALSE(routing.hasPendingRequest());
    EXPECT_FALSE(routing.hasTeacherIntent());
    drainEvents();
    // One more than before: registering the workspace and disposing both screens fell into the
    // same turn.
    EXPECT_EQ(changes.count(), 2);

    // Disposed: nothing is received or announced.
    const auto late = routing.registerRoute([] { return true; }, true);
    routing.dispose();
    EXPECT_FALSE(routing.receive(kMarch5));
    EXPECT_FALSE(routing.hasTeacherRoute());
    // A screen may outlive the routing object's disposal, so giving up its registration then must
    // still work.
    late->dispose();
    drainEvents();
    EXPECT_EQ(changes.count(), 2);
}

// Activity here means that the route is still on the navigator, not that it is on top. A workspace
// under another page counts as active, and one that was popped does not, even though its
// registration still exists.
TEST_F(TeacherRootTest, ACoveredWorkspaceStillTakesAndOneThatLeftDoesNot)
{
    TeacherNotificationNavigation &routing = container->get(teacherNotificationNavigationProvider);
    const std::optional<Navigator::Route> below = navigator->push(routes::teacherWorkspace);
    ASSERT_TRUE(below.has_value());
    // The activity function is tied to this route's id, so another route pushed under the same
    // name would not keep it active.
    const auto workspace =
        routing.registerRoute(TeacherNotificationNavigation::routeActivity(navigator, below->id), true);
    navigator->registerRoute(u"covering"_s, modulePage(QStringLiteral("ComingLaterPage.qml")));
    ASSERT_TRUE(navigator->push(u"covering"_s).has_value());
    ASSERT_TRUE(routing.receive(kMarch5));
    EXPECT_TRUE(routing.take(*workspace).has_value());

    ASSERT_TRUE(routing.receive(kMarch6));
    // Removes both pages without disposing the registration, which leaves the route's absence as
    // the one reason for the refusal below.
    navigator->popToFirst();
    EXPECT_FALSE(routing.hasTeacherRoute());
    EXPECT_EQ(routing.take(*workspace), std::nullopt);
    // The undisposed registration keeps the request alive; being inactive does not drop it.
    EXPECT_TRUE(routing.hasPendingRequest());
}

// The host over the recording notification facility and a lifecycle the test moves.
class TeacherNotificationHostTest : public TeacherRootTest {
protected:
    // The base class comes first because the container has to exist. The replacements follow
    // before the host is made, so that it reads the recording facility and the test's lifecycle.
    void SetUp() override
    {
        TeacherRootTest::SetUp();
        container->overrideWithValue<engine::NotificationFacility>(notificationFacilityProvider, facility);
        container->overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
        installEntry(script);
    }

    // The host was built on the container and the harness window, so it goes before the base class
    // tears down.
    void TearDown() override
    {
        host.reset();
        TeacherRootTest::TearDown();
    }

    // Left to each test, so that launch details or a failing start can be set up first. The start
    // finishes later; wait for isInitialised() before tapping.
    void startHost()
    {
        host = std::make_unique<TeacherNotificationHost>(*container, &harness->window());
        host->start();
    }

    bool entryShown() const { return navigator->currentRoute() == routes::teacherEntry; }
    TeacherNotificationNavigation &routing() { return container->get(teacherNotificationNavigationProvider); }

    // The container holds this same object, so a tap made through it arrives as a real one would.
    std::shared_ptr<kelmor::testing::RecordingNotificationFacility> facility =
        std::make_shared<kelmor::testing::RecordingNotificationFacility>();
    std::shared_ptr<kelmor::testing::FakeLifecycle> lifecycle = std::make_shared<kelmor::testing::FakeLifecycle>();
    std::shared_ptr<EntryScript> script = std::make_shared<EntryScript>();
    std::unique_ptr<TeacherNotificationHost> host;
};

TEST_F(TeacherNotificationHostTest, TwoQuickRemindersOpenOneEntryAndTheNewerIsTheOneTaken)
{
    startHost();
    ASSERT_TRUE(runUntil([&] { return host->isInitialised(); }));
    // Both taps come before the event loop runs, so the host has two requests to deal with before
    // the first entry is shown.
    facility->tap(kMarch5);
    facility->tap(kMarch6);
    ASSERT_TRUE(runUntil([&] { return entryShown(); }));
    settle();
    // Depth counts the pushed routes alone; with nothing pushed it is 0.
    EXPECT_EQ(navigator->depth(), 1) << "one entry";
    EXPECT_TRUE(host->entryOpen());

    // Another reminder while the entry is open opens no second one.
    facility->tap(kMarch6);
    settle();
    EXPECT_EQ(navigator->depth(), 1);

    const auto workspace = routing().registerRoute([] { return true; }, true);
    const std::optional<TeacherNotificationRequest> taken = routing().take(*workspace);
    ASSERT_TRUE(taken.has_value());
    // Three taps were numbered 1, 2 and 3. The last two carry the same payload, so the number and
    // not the date proves that the latest one was kept.
    EXPECT_EQ(taken->sequence, 3);
    EXPECT_EQ(taken->target.date(), QDate(2025, 3, 6));
    workspace->dispose();
}

TEST_F(TeacherNotificationHostTest, NothingIsPushedWhileATeacherScreenIsOpenOrAfterTheEntryClosedUnsigned)
{
    startHost();
    ASSERT_TRUE(runUntil([&] { return host->isInitialised(); }));
    // This registration never calls take(), so the request stays pending and shows that the host
    // itself leaves it alone.
    const auto workspace = routing().registerRoute([] { return true; }, true);
    facility->tap(kMarch5);
    settle();
    EXPECT_EQ(navigator->depth(), 0) << "the open workspace deals with it";
    EXPECT_TRUE(routing().hasPendingRequest());
    // It was the last registration, so the request goes with it. A request left behind would have
    // nobody to take it and would call for an entry.
    workspace->dispose();
    EXPECT_FALSE(routing().hasPendingRequest());

    // The user leaves the entry without signing in: the request goes with it.
    facility->tap(kMarch5);
    ASSERT_TRUE(runUntil([&] { return entryShown(); }));
    navigator->pop();
    // Checked right after pop(), with no event handled in between. If the request lasted until the
    // page was deleted, the host could see it with no teacher screen open and push another entry.
    EXPECT_FALSE(routing().hasPendingRequest()) << "the request goes with the entry's route, before its page is deleted";
    ASSERT_TRUE(runUntil([&] { return !host->entryOpen(); }));
    settle();
    EXPECT_EQ(navigator->depth(), 0) << "no entry is pushed again";
    EXPECT_FALSE(routing().hasTeacherIntent());
}

TEST_F(TeacherNotificationHostTest, AStudentsLaunchReminderIsLeftForTheStudentSide)
{
    // A student's reminder started the application: it stays for the student side.
    facility->setLaunchDetails(engine::NotificationLaunchDetails{true, u"messenger"_s});
    startHost();
    ASSERT_TRUE(runUntil([&] { return host->isInitialised(); }));
    settle();
    EXPECT_EQ(navigator->depth(), 0);
    NotificationService &service = container->get(notificationServiceProvider);
    // The predicate accepts whatever is there, so finding the payload proves that the host looked
    // at the launch reminder without using it up.
    const auto left = kelmor::testing::runTask(service.getInitialPayload([](const auto &) { return true; }));
    ASSERT_TRUE(left.isOk());
    EXPECT_EQ(left.value(), std::optional<QString>(u"messenger"_s));
}

TEST_F(TeacherNotificationHostTest, AFailedStartIsRetriedOnResumeAndTheTeachersLaunchReminderOpensTheEntry)
{
    // The payload and the failure are both set before the host starts, as the first attempt to
    // initialise reads them.
    facility->setLaunchDetails(engine::NotificationLaunchDetails{true, kMarch5});
    facility->setInitializeFailure(u"no notifications"_s);
    startHost();
    // Waits for the call and not for isInitialised(), which stays false when the start fails.
    ASSERT_TRUE(runUntil([&] { return facility->initializeCalls == 1; }));
    settle();
    EXPECT_FALSE(host->isInitialised());

    facility->setInitializeFailure(std::nullopt);
    // The failure is already lifted, so a retry would succeed now; the unchanged count shows that
    // becoming hidden does not cause one.
    lifecycle->set(AppLifecycleState::hidden);
    settle();
    EXPECT_EQ(facility->initializeCalls, 1) << "only a resume tries again";
    lifecycle->set(AppLifecycleState::resumed);
    ASSERT_TRUE(runUntil([&] { return host->isInitialised(); }));
    ASSERT_TRUE(runUntil([&] { return entryShown(); }));
    // The launch payload survived the failed start and was picked up by the second one.
    EXPECT_EQ(routing().pendingRequest()->target.date(), QDate(2025, 3, 5));

    // With a saved account the entry opens the workspace for it.
    script->saved = true;
    // Handed straight to the routing object while the entry is open. The entry reacts to the newer
    // request, finds the saved account and moves on to the workspace.
    routing().receive(kMarch6);
    ASSERT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::teacherWorkspace; }));
}

// The real workspace on the navigator over a scripted repository, reminders tapped through
// the notification service.
class TeacherWorkspaceReminderTest : public TeacherNotificationHostTest {
protected:
    void SetUp() override
    {
        TeacherNotificationHostTest::SetUp();
        scheduler->setAutoAdvance(false); // the snack bar stays until looked at
        // From here on this route shows the real workspace page, which registers itself with the
        // routing object and takes requests.
        navigator->registerRoute(routes::teacherWorkspace, modulePage(u"TeacherWorkspace.qml"_s));
        navigator->registerRoute(u"covering"_s, modulePage(QStringLiteral("ComingLaterPage.qml")));
        startHost();
        ASSERT_TRUE(runUntil([&] { return host->isInitialised(); }));
    }

    // The script is shared with the repository, so the demo flag is set before the workspace
    // opens. The account has two profiles, 30577 and 30578. The result is null if the route or its
    // page is missing, so callers check it before use.
    TeacherWorkspaceController *openWorkspace(bool demo)
    {
        lessons->demo = demo;
        const std::optional<Navigator::Route> route = TeacherWorkspaceController::open(
            *container, std::make_shared<ScriptedTeacherRepository>(lessons),
            {{30577, u"teacher.petrov"_s}, {30578, u"petrov.second"_s}});
        EXPECT_TRUE(route.has_value());
        settle();
        QQuickItem *page = route ? navigator->page(route->id) : nullptr;
        return page ? qobject_cast<TeacherWorkspaceController *>(page->property("controller").value<QObject *>())
                    : nullptr;
    }

    // The reminder's timetable on top, once it is there.
    TeacherNotificationTimetableController *reminderOnTop()
    {
        if (!runUntil([&] { return navigator->currentRoute() == routes::teacherNotificationTimetable; }))
            return nullptr;
        settle();
        QQuickItem *page = harness->find(u"teacherNotificationTimetableScreen"_s);
        return page ? qobject_cast<TeacherNotificationTimetableController *>(page->property("controller").value<QObject *>())
                    : nullptr;
    }

    // `payload` tapped and carried as far as it goes.
    void tap(const QString &payload)
    {
        facility->tap(payload);
        ASSERT_TRUE(runUntil([&] { return !routing().hasPendingRequest(); })) << "the workspace takes every request";
        settle();
    }

    SnackBars &snackBars() { return container->get(snackBarsProvider); }

    std::shared_ptr<Script> lessons = std::make_shared<Script>();
};

TEST_F(TeacherWorkspaceReminderTest, TheDemoAndAnotherPersonGetTheSnackBarAndTheRequestIsSpent)
{
    // The demonstration refuses even its own person 30577, and a real account refuses 99, who is
    // neither of its two profiles.
    const struct {
        const char *name;
        bool demo;
        QString payload;
    } cases[] = {
        {"the demonstration, a bare reminder", true, u"teacher:timetable"_s},
        {"the demonstration, its own person", true, kMarch5},
        {"a person outside the account", false, u"teacher:timetable:v1:99:2025-03-05"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TeacherWorkspaceController *workspace = openWorkspace(c.demo);
        ASSERT_NE(workspace, nullptr);
        // The cases expect the same text, so a message left from the case before would make the
        // check pass without a new one.
        snackBars().dismiss();
        tap(c.payload);
        EXPECT_EQ(snackBars().text(), TeacherWorkspaceController::kOtherAccountReminder);
        EXPECT_EQ(navigator->currentRoute(), routes::teacherWorkspace) << "nothing opens";
        EXPECT_EQ(navigator->depth(), 1);
        // Closes the workspace, so the next case starts with none open and its depth of 1 stays
        // exact.
        navigator->popToFirst();
        settle();
    }
}

TEST_F(TeacherWorkspaceReminderTest, TheTimetableOnTopIsUpdatedACoveredOneReplacedAndABareOneShowsTodayForTheProfile)
{
    TeacherWorkspaceController *workspace = openWorkspace(false);
    ASSERT_NE(workspace, nullptr);
    EXPECT_TRUE(routing().hasTeacherRoute()) << "the workspace registers";

    // The first reminder opens its day for its person.
    tap(kMarch5);
    TeacherNotificationTimetableController *first = reminderOnTop();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->date(), QDate(2025, 3, 5));
    EXPECT_EQ(first->login(), u"teacher.petrov"_s);
    const std::optional<Navigator::RouteId> firstRoute = workspace->reminderRoute();
    ASSERT_TRUE(firstRoute);

    // Another while it is on top: the same page shows the newer one, the day alone again.
    first->switchRange();
    tap(u"teacher:timetable:v1:30578:2025-03-12"_s);
    EXPECT_EQ(navigator->depth(), 2) << "no push";
    EXPECT_EQ(workspace->reminderRoute(), firstRoute);
    EXPECT_EQ(first->date(), QDate(2025, 3, 12));
    EXPECT_EQ(first->login(), u"petrov.second"_s);
    EXPECT_FALSE(first->weekShown());
    // 12 March 2025 is a Wednesday, so the week asked for starts on Monday the 10th, for the
    // person in the new payload.
    EXPECT_EQ(lessons->weeks.back(), (std::pair<qint64, QDate>{30578, QDate(2025, 3, 10)})) << "a fresh load";
    // The same controller object is still behind the page, so it was updated and not rebuilt.
    EXPECT_EQ(harness->find(u"teacherNotificationTimetableScreen"_s)->property("controller").value<QObject *>(), first);

    // Covered by another page: the old timetable goes and a fresh one comes on top.
    ASSERT_TRUE(navigator->push(u"covering"_s).has_value());
    tap(kMarch6);
    TeacherNotificationTimetableController *second = reminderOnTop();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->date(), QDate(2025, 3, 6));
    // The first controller belonged to the removed page, so only its route id is used from here
    // on.
    EXPECT_FALSE(navigator->isActive(*firstRoute));
    EXPECT_EQ(navigator->depth(), 3) << "workspace, the page that covered it, the new timetable";
    EXPECT_NE(workspace->reminderRoute(), firstRoute);

    // Closed, then a bare reminder: today for the profile now shown.
    navigator->pop();
    navigator->pop();
    settle();
    EXPECT_FALSE(workspace->reminderRoute());
    // The index counts from 0, so this picks 30578. A bare reminder names no person and must
    // follow this choice.
    workspace->chooseProfile(1);
    tap(u"teacher:timetable"_s);
    TeacherNotificationTimetableController *bare = reminderOnTop();
    ASSERT_NE(bare, nullptr);
    EXPECT_EQ(bare->profile().personId, 30578);
    EXPECT_EQ(bare->date(), teacherCalendarToday(*scheduler));
    EXPECT_EQ(navigator->depth(), 2);

    // The workspace closed: nobody takes a reminder, and the host opens the entry for it.
    navigator->popToFirst();
    settle();
    EXPECT_FALSE(routing().hasTeacherRoute());
    // Tapped directly, because the tap() helper waits for a workspace to take the request and none
    // is open now.
    facility->tap(kMarch5);
    EXPECT_TRUE(runUntil([&] { return navigator->currentRoute() == routes::teacherEntry; }));
}

// The reminder's timetable over a scripted repository, whose week has one lesson on its
// Monday.
class TeacherNotificationTimetableTest : public TeacherRootTest {
protected:
    // Each screen gets a repository of its own over the same script, so the call counts add up
    // across screens.
    std::unique_ptr<TeacherNotificationTimetableController> screenFor(QDate date)
    {
        return std::make_unique<TeacherNotificationTimetableController>(
            *container, std::make_shared<ScriptedTeacherRepository>(lessons), TeacherProfile{30577, u"teacher.petrov"_s},
            date);
    }

    std::shared_ptr<Script> lessons = std::make_shared<Script>();
};

TEST_F(TeacherNotificationTimetableTest, ASundayShowsItsWeekFromMondayTheDayAloneFirstAndTheSwitch)
{
    // Weeks run from Monday to Sunday: Sunday the 9th goes back six days to the 3rd, a Monday
    // stays where it is, and 1 January 2025, a Wednesday, goes back into the old year.
    const struct {
        QDate date;
        QDate monday;
    } weeks[] = {
        {QDate(2025, 3, 9), QDate(2025, 3, 3)},
        {QDate(2025, 3, 3), QDate(2025, 3, 3)},
        {QDate(2025, 1, 1), QDate(2024, 12, 30)},
    };
    for (const auto &w : weeks)
        EXPECT_EQ(TeacherNotificationTimetableController::weekStartOf(w.date), w.monday) << w.date.toString().toStdString();

    // One minute before local midnight the day must still be the 9th, so today is taken from the
    // local date.
    scheduler->setNow(DateTime::local(2025, 3, 9, 23, 59));
    EXPECT_EQ(teacherCalendarToday(*scheduler), QDate(2025, 3, 9));

    const auto sunday = screenFor(QDate(2025, 3, 9));
    // The controller starts loading by itself; no refresh is needed first.
    ASSERT_TRUE(runUntil([&] { return sunday->lessons()->state() == TeacherPendingList::State::Ready; }));
    ASSERT_EQ(sunday->lessons()->items().size(), 1);
    EXPECT_EQ(sunday->lessons()->items().value(0).toMap().value(u"shortDate"_s).toString(), u"03.03.2025"_s)
        << "the Monday's lesson";
    EXPECT_EQ(sunday->heading(), u"09.03.2025"_s);
    // The list holds the whole week's lessons, yet the chosen day has none. The day's emptiness is
    // therefore judged apart from the list's.
    EXPECT_TRUE(sunday->dayEmpty()) << "no lesson that Sunday";
    // The text names what the switch would show next, not what is shown now: the whole week while
    // the day is shown, and the chosen day alone after switching.
    EXPECT_EQ(sunday->switchText(), u"Вся неделя"_s);
    sunday->switchRange();
    EXPECT_TRUE(sunday->weekShown());
    EXPECT_FALSE(sunday->dayEmpty());
    EXPECT_EQ(sunday->switchText(), u"Только выбранный день"_s);

    const auto monday = screenFor(QDate(2025, 3, 3));
    ASSERT_TRUE(runUntil([&] { return monday->lessons()->state() == TeacherPendingList::State::Ready; }));
    EXPECT_FALSE(monday->dayEmpty());
    // Two screens were made and one of them was switched, so changing the range works on the
    // loaded week and asks the repository for nothing.
    EXPECT_EQ(lessons->calls[u"timetable"_s], 2) << "one load per screen";

    // A failed load shows its text; the refresh loads the week again.
    lessons->failures.emplace(u"timetable"_s, ApiFailure(ApiFailureKind::network, u"Нет соединения с сервером."_s));
    monday->refresh();
    ASSERT_TRUE(runUntil([&] { return monday->lessons()->state() == TeacherPendingList::State::Failed; }));
    EXPECT_EQ(monday->lessons()->failureText(), u"Нет соединения с сервером."_s);
    // The scripted failure is removed before the refresh, which then has to lead out of the failed
    // state.
    lessons->failures.clear();
    monday->refresh();
    ASSERT_TRUE(runUntil([&] { return monday->lessons()->state() == TeacherPendingList::State::Ready; }));
}

TEST_F(TeacherNotificationTimetableTest, ThePageShowsTheDayItsSwitchAndTheNoLessonText)
{
    // One controller serves all the looks, so its range carries over from one pass to the next.
    const auto sunday = screenFor(QDate(2025, 3, 9));
    ASSERT_TRUE(runUntil([&] { return sunday->lessons()->state() == TeacherPendingList::State::Ready; }));
    for (const kelmor::testing::Look &look : kelmor::testing::kLooks) {
        SCOPED_TRACE(look.name);
        // The pass before ended on the week; without this the empty-day text would be hidden from
        // the second look on.
        if (sunday->weekShown())
            sunday->switchRange();
        kelmor::testing::QmlHarness view(look.width, look.height);
        // Each view has its own QML engine, so the scheduler has to be set again before the page
        // is loaded.
        setQmlScheduler(view.engine(), scheduler);
        QQuickItem *shownRoot = showPage(view, sunday.get(), u"TeacherNotificationTimetableScreen.qml"_s, look);
        ASSERT_NE(shownRoot, nullptr);
        EXPECT_TRUE(view.find(u"timetableDayEmpty"_s)->isVisible());
        kelmor::testing::keepScreenshot(view.grabPainted(), u"teacher-reminder-day"_s, look);
        // An empty list means that the keyboard reaches the page's controls by Tab alone.
        EXPECT_EQ(kelmor::testing::unreachableByTab(view.window(), shownRoot), QStringList());

        // Moves the focus to the switch, which the Space key below needs, as a key press goes to
        // the focused item.
        QQuickItem *toggle = kelmor::testing::tabTo(view.window(), shownRoot, u"timetableSwitch"_s);
        ASSERT_NE(toggle, nullptr);
        QTest::keyClick(&view.window(), Qt::Key_Space);
        drainEvents();
        EXPECT_TRUE(sunday->weekShown());
        EXPECT_FALSE(view.find(u"timetableDayEmpty"_s)->isVisible());
        EXPECT_EQ(toggle->property("text").toString(), u"Только выбранный день"_s);
        kelmor::testing::keepScreenshot(view.grabPainted(), u"teacher-reminder-week"_s, look);
    }
}

} // namespace
} // namespace kelmor::teacher::test
