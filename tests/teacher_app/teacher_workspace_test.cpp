// The teacher workspace: its loads and the hand-over to the agenda, the minute upkeep,
// the reminder switch, favourites and profiles, the sections' filters, the settings for
// each kind of account, teacher.petrov over loopback, the page in every look, and the
// preparations of a course and of the schedule with the course page.

#include "teacher_app/presentation/workspace/teacher_course_screen.h"
#include "teacher_app/presentation/workspace/teacher_workspace_controller.h"

#include "core/config/preferences.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/services/notification_service.h"
#include "core/time/qml_one_shot.h"
#include "core/utils/kelmor_date_utils.h"
#include "core/widgets/snack_bars.h"
#include "support/fake_lifecycle.h"
#include "support/gate.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/recording_notifications.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/domain/teacher_agenda.h"
#include "teacher_app/presentation/kit/teacher_theme.h"
#include "teacher_live_test_support.h"
#include "teacher_looks.h"
#include "teacher_offline_test_support.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqml.h>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using kelmor::testing::drainEvents;
using kelmor::testing::FakeLifecycle;
using kelmor::testing::FakeScheduler;
using kelmor::testing::Gate;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;

// A scheduler of reminders where they are offered; a list of pending ids may be held.
class SupportedReminderScheduler final : public TeacherReminderScheduler {
public:
    // Answering true is what lets setEnabled(true) succeed in the tests that install this
    // scheduler. The switch test leaves it out of its wiring and gets a refusal instead.
    bool remindersSupported() const override { return true; }
    QCoro::Task<NotificationResult<QList<int>>> pendingIds() override
    {
        // The ids come out of a std::set, so the list is ascending and holds no duplicates,
        // whatever order the reminders were scheduled in.
        co_return NotificationResult<QList<int>>::ok(QList<int>(ids.begin(), ids.end()));
    }
    QCoro::Task<NotificationResult<>> schedule(TeacherScheduledNotification notification) override
    {
        // Only the id is kept; the text and time of the notification are dropped. Scheduling an id
        // that is already pending leaves one entry and still reports success.
        ids.insert(notification.id);
        co_return NotificationResult<>::ok();
    }
    QCoro::Task<NotificationResult<>> cancel(int id) override
    {
        // Erasing an id that is not there does nothing, so cancelling twice, or cancelling a
        // reminder unknown to this scheduler, also answers ok.
        ids.erase(id);
        co_return NotificationResult<>::ok();
    }

    std::set<int> ids;
};

// What every workspace test wires: the preferences in a temporary folder, the clock, the
// window's lifecycle, the notifications and, when asked, reminders that are offered.
struct WorkspaceWiring {
    // The default member initialisers build dir, lifecycle and reminderScheduler before this body
    // runs, so the body can use them at once. The overrides are all in place before open() can
    // hand the container to a controller. With remindersOffered false the provider keeps its own
    // scheduler, under which switching reminders on is refused.
    explicit WorkspaceWiring(DateTime now, bool remindersOffered = false)
        : scheduler(std::make_shared<FakeScheduler>(now))
    {
        preferences = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s));
        container = kelmor::testing::makeContainer({.scheduler = scheduler, .preferences = preferences});
        container->overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
        container->overrideWithValue<engine::NotificationFacility>(
            notificationFacilityProvider, std::make_shared<kelmor::testing::RecordingNotificationFacility>());
        if (remindersOffered)
            container->overrideWithValue<TeacherReminderScheduler>(teacherReminderSchedulerProvider, reminderScheduler);
    }
    // The container is closed here, before the members are destroyed, so the preferences and their
    // folder still exist while it shuts down. Tests declare their controllers after the wiring;
    // locals are destroyed in reverse order, so a controller goes before the container it was
    // built on.
    ~WorkspaceWiring() { kelmor::testing::closeApplication(container); }

    // The controller comes back already started, with its first reads requested. A test that must
    // set something before start(), such as the preferences gate, has to construct the controller
    // itself. The default profile is person 17, whose favourites are stored under the account
    // person-17.
    std::unique_ptr<TeacherWorkspaceController> open(std::shared_ptr<TeacherRepository> repository,
                                                     QList<TeacherProfile> profiles = {{17, u"i.sokolova"_s}})
    {
        auto controller =
            std::make_unique<TeacherWorkspaceController>(*container, std::move(repository), std::move(profiles));
        controller->start();
        return controller;
    }

    // Opens the preferences file a second time, so the answer is what reached the disk and not
    // what wiring.preferences holds in memory. A missing key gives <absent>, which keeps "nothing
    // was written" apart from "an empty list was written".
    QStringList storedFavourites(const QString &account) const
    {
        return kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s))
            ->getStringList(u"teacher_favourites_v1:"_s + account)
            .value_or(QStringList{u"<absent>"_s});
    }

    // The store refuses its next writes: a folder stands where they go.
    void refuseWrites() const { ASSERT_TRUE(QDir().mkpath(dir.filePath(u"prefs.json.part"_s))); }

    // Declared first and therefore destroyed last: the members below may still use files in this
    // folder while they are taken down.
    kelmor::testing::TempAppDir dir;
    // Shared with the container, so moving this clock in a test moves the time that the code under
    // test sees.
    std::shared_ptr<FakeScheduler> scheduler;
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<SupportedReminderScheduler> reminderScheduler = std::make_shared<SupportedReminderScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
};

// --- Loads ----------------------------------------------------------------------------------

TEST(TeacherWorkspaceLoadTest, TheStudyYearTurnsOnTheFirstOfSeptemberAndTheCurrentWeekIsReadOnce)
{
    // The zone is set before the cases are built, because DateTime::local reads the process's time
    // zone. The turn of the study year would otherwise depend on the machine that runs the test.
    const kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    // 31 August 2025 is a Sunday, so its week began on Monday the 25th and the study year is still
    // 2024. 1 September is itself a Monday. Its time of 00:05 in Moscow is 21:05 UTC on 31 August,
    // so a rule computed in UTC would give 2024 and the week of the 25th, and the second row would
    // fail.
    const struct {
        DateTime now;
        int studyYear;
        QDate monday;
    } cases[] = {
        {DateTime::local(2025, 8, 31, 12, 0), 2024, QDate(2025, 8, 25)},
        {DateTime::local(2025, 9, 1, 0, 5), 2025, QDate(2025, 9, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.now.toQDateTime().toString(Qt::ISODate).toStdString());
        WorkspaceWiring wiring(c.now);
        auto script = std::make_shared<Script>();
        auto workspace = wiring.open(std::make_shared<ScriptedTeacherRepository>(script));
        EXPECT_EQ(workspace->examYear(), c.studyYear);
        // Comparing whole vectors checks the number of reads as well as their arguments: a second
        // read of the same year or week would make the vector longer and fail.
        EXPECT_EQ(script->examYears, (std::vector<std::pair<qint64, int>>{{17, c.studyYear}}));
        EXPECT_EQ(script->weeks, (std::vector<std::pair<qint64, QDate>>{{17, c.monday}}))
            << "the selected week is the current one: one read serves both";

        // The agenda gets the reads of a load once.
        std::optional<TeacherAgendaPrefetch> prefetch = workspace->agendaPrefetch();
        // The prefetch is taken out of the controller, not copied: the first call gets it and the
        // next one, a few lines down, gets nullopt until another load has run.
        ASSERT_TRUE(prefetch);
        EXPECT_EQ(prefetch->personId, 17);
        EXPECT_EQ(prefetch->studyYear, c.studyYear);
        EXPECT_EQ(KelmorDateUtils::calendarDate(teacherAgendaDay(prefetch->weekStart)), c.monday);
        EXPECT_FALSE(workspace->agendaPrefetch()) << "handed out once";

        // Another week: its own read and one of the current week for the agenda.
        workspace->nextWeek();
        // Index 0 is the read made at the start, index 1 the newly selected week and index 2 the
        // current week again. In the first case these are 25 August, 1 September and 25 August.
        EXPECT_EQ(script->weeks.size(), 3u);
        EXPECT_EQ(script->weeks[1].second, c.monday.addDays(7));
        EXPECT_EQ(script->weeks[2].second, c.monday);
        prefetch = workspace->agendaPrefetch();
        ASSERT_TRUE(prefetch) << "every load makes the reads available again";
        // Joins the read that the load already began and looks at its first lesson. The selected
        // week is the next one by now, so a prefetch built from the selection would show a Monday
        // seven days too late.
        const auto week = runTask(prefetch->lessons.join());
        ASSERT_TRUE(week.isOk());
        EXPECT_EQ(KelmorDateUtils::calendarDate(week.value().at(0).date), c.monday) << "the current week's lessons";
        workspace->nextWeek();
        // Two steps forward and one call back: in the first case the selection goes 25 August, 1
        // September, 8 September and then straight to 25 August, not one week at a time.
        workspace->currentWeek();
        EXPECT_EQ(workspace->selectedWeek(), c.monday);
        EXPECT_EQ(script->weeks.back().second, c.monday);
        // Lets queued work run while the workspace and the wiring of this case still exist; both
        // are destroyed at the end of the iteration.
        drainEvents();
    }
}

// Sets up what the former person leaves behind, a manifest of planned reminders, and what the new
// one brings, a stored favourite. Choosing the second profile must then remove the first and load
// the second.
TEST(TeacherWorkspaceLoadTest, AProfileSwitchCancelsTheFormerRemindersAndReloadsForTheNewPerson)
{
    WorkspaceWiring wiring(DateTime::utc(2025, 3, 3, 6, 0), true);
    auto script = std::make_shared<Script>();
    auto repository = std::make_shared<ScriptedTeacherRepository>(script);
    // Favourites are stored for person 18 alone, so an empty set before the switch and {12} after
    // it show which account the controller read.
    runTask(TeacherPreferences(wiring.preferences, u"person-18"_s).saveFavourites({12}));
    const std::shared_ptr<TeacherReminders> reminders = wiring.container->read(teacherRemindersProvider);
    // Reminders are enabled first and then planned for person 17, so that a manifest exists. The
    // assertion on its key matters: without it, the later check that the manifest is gone would
    // pass even if nothing had ever been planned.
    ASSERT_TRUE(runTask(reminders->setEnabled(true)).value());
    const auto planned = runTask(reminders->refresh(*repository, 17, [&](qint64 person, QDate week) {
        return repository->timetable(person, week);
    }));
    ASSERT_TRUE(planned.isOk());
    ASSERT_TRUE(wiring.preferences->contains(TeacherReminders::kManifestKey));

    auto workspace = wiring.open(repository, {{17, u"i.sokolova"_s}, {18, u"i.sokolova2"_s}});
    drainEvents();
    EXPECT_TRUE(workspace->favourites().empty());
    EXPECT_TRUE(workspace->remindersEnabled());
    // Forgets the reads of the start, so that index 0 below is the first read made for the newly
    // chosen person.
    script->weeks.clear();
    script->examYears.clear();

    // The argument is an index into the profiles, not a person id: 1 selects person 18. profile()
    // changes before the call returns, while the manifest and the favourites are checked only
    // after the event loop has run.
    workspace->chooseProfile(1);
    EXPECT_EQ(workspace->profile().personId, 18);
    drainEvents();
    EXPECT_FALSE(wiring.preferences->contains(TeacherReminders::kManifestKey)) << "the former person's reminders went";
    EXPECT_EQ(script->weeks.at(0).first, 18);
    EXPECT_EQ(script->examYears.at(0).first, 18);
    EXPECT_EQ(workspace->favourites(), (std::set<qint64>{12}));
    EXPECT_TRUE(workspace->starsEnabled());

    // Index 1 is already selected and index 5 lies beyond the two profiles. The count of 1 also
    // shows that the switch itself read one week, since the selected week is the current one.
    workspace->chooseProfile(1);
    workspace->chooseProfile(5);
    EXPECT_EQ(script->weeks.size(), 1u) << "choosing the same or no profile changes nothing";
}

// --- Reminder switch and favourites -----------------------------------------------------------

TEST(TeacherWorkspaceSwitchTest, TheReminderSwitchSaysWhatHappenedAndWaitsWhileBusy)
{
    // The test body acts on `failed` alone, to block the store before the switch is used. The
    // other two values only say what their rows expect; the check itself is made through the
    // status text.
    enum class Outcome { refused, off, failed };
    const struct {
        const char *name;
        bool value;
        Outcome outcome;
        QString status;
    } cases[] = {
        {"on, which the desktop refuses", true, Outcome::refused, TeacherWorkspaceController::kRemindersRefused},
        {"off", false, Outcome::off, u"Напоминания выключены."_s},
        {"off, the store refusing", false, Outcome::failed, TeacherWorkspaceController::kRemindersFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own wiring, because a blocked store or a changed status would carry
        // over into the next row. Reminders are not offered here, which is what makes the first
        // row end in a refusal.
        WorkspaceWiring wiring(DateTime::utc(2025, 3, 3, 6, 0));
        auto workspace = wiring.open(std::make_shared<ScriptedTeacherRepository>(std::make_shared<Script>()));
        // The start must settle before the writes are refused, so that in the last row the refusal
        // meets the switch's own write and not one left over from starting.
        drainEvents();
        EXPECT_EQ(workspace->reminderSubtitle(), TeacherWorkspaceController::kDefaultReminderText);
        if (c.outcome == Outcome::failed)
            wiring.refuseWrites();
        // The disabled state exists only while the change runs and is gone by the time the test
        // can look, so it is collected from the signal. A final check alone could not tell whether
        // the switch had ever been disabled.
        QList<bool> offered; // the switch's state at every change
        QObject::connect(workspace.get(), &TeacherWorkspaceController::changed,
                         [&] { offered << workspace->reminderSwitchEnabled(); });
        // The change may already be over when the call returns, hence the test for busy before the
        // second request. Had that opposite request been taken, the status would differ: in the
        // row "off" it would be a request to switch on, which ends in the refusal text.
        workspace->configureReminders(c.value);
        if (workspace->remindersBusy())
            workspace->configureReminders(!c.value); // not taken while busy
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !workspace->remindersBusy(); }));
        EXPECT_TRUE(offered.contains(false)) << "disabled while the change runs";
        EXPECT_EQ(workspace->reminderSubtitle(), c.status);
        EXPECT_FALSE(workspace->remindersEnabled());
        EXPECT_TRUE(workspace->reminderSwitchEnabled());
    }

    WorkspaceWiring wiring(DateTime::utc(2025, 3, 3, 6, 0));
    auto script = std::make_shared<Script>();
    script->demo = true;
    auto demo = wiring.open(std::make_shared<ScriptedTeacherRepository>(script));
    EXPECT_FALSE(demo->reminderSwitchEnabled()) << "the demonstration offers no reminders";
    // Awaits the same request that gives "Напоминания выключены." for an ordinary account. For the
    // demonstration the subtitle stays at its default, so the request was dropped and not merely
    // hidden by the disabled switch.
    runTask(demo->configureRemindersNow(false));
    EXPECT_EQ(demo->reminderSubtitle(), TeacherWorkspaceController::kDefaultReminderText);
}

// Holds back the read of the stored favourites and taps a star meanwhile. A tap taken then would
// start from an empty set and write {9} over the stored {12}; the test shows that it is ignored,
// and that taps after the read add to what was stored.
TEST(TeacherWorkspaceFavouritesTest, StarsWaitForTheStoredFavouritesSoATapNeverDropsThem)
{
    WorkspaceWiring wiring(DateTime::utc(2025, 3, 3, 6, 0));
    runTask(TeacherPreferences(wiring.preferences, u"person-17"_s).saveFavourites({12}));
    auto script = std::make_shared<Script>();
    script->courseList = std::vector<TeacherCourse>{{12, u"Алгоритмы"_s, u"ALG"_s}, {9, u"Базы данных"_s, u"DB"_s}};
    // Built by hand instead of through open(), because the gate has to be set before start()
    // begins to read the preferences.
    TeacherWorkspaceController workspace(*wiring.container, std::make_shared<ScriptedTeacherRepository>(script),
                                         {{17, u"i.sokolova"_s}});
    Gate held;
    held.close();
    // The lambda captures a copy of the gate, yet held.open() below releases it: copies of a Gate
    // share their state.
    workspace.setPreferencesGate([held] { return held.pass(); });
    workspace.start();
    drainEvents();

    EXPECT_FALSE(workspace.starsEnabled());
    // Awaited to its end, so the two checks after it cannot pass merely because a write is still
    // on its way.
    runTask(workspace.toggleFavouriteNow(9));
    EXPECT_TRUE(workspace.favourites().empty());
    EXPECT_EQ(wiring.storedFavourites(u"person-17"_s), QStringList{u"12"_s}) << "the stored list stays";

    // Opening the gate lets the read finish; after that the stars are enabled and the set holds
    // the stored 12.
    held.open();
    drainEvents();
    ASSERT_TRUE(workspace.starsEnabled());
    EXPECT_EQ(workspace.favourites(), (std::set<qint64>{12}));
    // The file keeps the ids as text and in text order. "10" and "12" come before "9" because '1'
    // sorts before '9', whereas the numeric set in memory would give 9, 10, 12.
    runTask(workspace.toggleFavouriteNow(9));
    runTask(workspace.toggleFavouriteNow(10));
    EXPECT_EQ(wiring.storedFavourites(u"person-17"_s), (QStringList{u"10"_s, u"12"_s, u"9"_s})) << "sorted as text";
    // Course 12 is already a favourite, so this toggle removes it, and the file must lose it as
    // well.
    runTask(workspace.toggleFavouriteNow(12));
    EXPECT_EQ(wiring.storedFavourites(u"person-17"_s), (QStringList{u"10"_s, u"9"_s}));

    // The store refuses: the change holds on screen and the snack bar says it was not kept.
    const std::shared_ptr<SnackBars> snackBars = wiring.container->read(snackBarsProvider);
    // Collects the texts from the signal, so a bar that has closed again by the time of the check
    // still counts, and one shown twice would appear twice.
    QStringList shown;
    QObject::connect(snackBars.get(), &SnackBars::currentChanged, [&] {
        if (snackBars->showing())
            shown << snackBars->text();
    });
    wiring.refuseWrites();
    // Course 12 was removed above, so this toggle adds it again. Memory then holds 9, 10 and 12
    // while the file stays at 10 and 9, which is the difference that the last three checks
    // describe.
    runTask(workspace.toggleFavouriteNow(12));
    EXPECT_TRUE(workspace.isFavourite(12));
    EXPECT_EQ(shown, QStringList{TeacherWorkspaceController::kFavouritesNotKept});
    EXPECT_EQ(wiring.storedFavourites(u"person-17"_s), (QStringList{u"10"_s, u"9"_s}));
}

// --- The sections' rules ----------------------------------------------------------------------

TEST(TeacherWorkspaceSectionsTest, CoursesSortFavouritesFirstThenByCodeUnits)
{
    // The initials are А (U+0410), Б (U+0411), Ф (U+0424) and а (U+0430), so the code unit order
    // is 2, 4, 3, 1. A collation by language would put the two spellings of "алгебра" side by
    // side.
    const std::vector<TeacherCourse> courses = {
        {1, u"алгебра"_s, u"a"_s}, {2, u"Алгебра"_s, u"A"_s}, {3, u"Физика"_s, u"F"_s}, {4, u"Базы"_s, u"B"_s}};
    const auto ids = [](const std::vector<TeacherCourse> &list) {
        std::vector<qint64> out;
        for (const TeacherCourse &c : list)
            out.push_back(c.id);
        return out;
    };
    // With no favourites the whole list is one group. With favourites 3 and 1 the same rule
    // applies inside each group: Физика before алгебра, then Алгебра before Базы. The order in
    // which the favourites are written plays no part, since they form a set.
    EXPECT_EQ(ids(orderedWorkspaceCourses(courses, {})), (std::vector<qint64>{2, 4, 3, 1}))
        << "upper case before lower case";
    EXPECT_EQ(ids(orderedWorkspaceCourses(courses, {3, 1})), (std::vector<qint64>{3, 1, 2, 4}));
}

// Checks the two filter functions without a controller or a page: each gets the item, the filter
// values and, for courses, the favourites.
TEST(TeacherWorkspaceSectionsTest, TheLessonAndCourseFiltersMatchDayAndTrimmedLowerCaseText)
{
    TeacherLesson monday;
    monday.title = u"Алгоритмы"_s;
    monday.kind = u"Лекция · ПИ-21"_s;
    monday.room = u"Ауд. 301"_s;
    // 3 March 2025 is a Monday, day 1 of the filter, where 0 stands for any day.
    monday.date = DateTime::local(2025, 3, 3, 8, 30);
    // The search is one phrase, not a set of words: "лекция ауд" fails although both words occur,
    // because the group ПИ-21 stands between them. "  пи-21 " passes since it is trimmed and case
    // is ignored, and three spaces trim to nothing and match everything. Day 3 fails for a Monday
    // lesson even without a search.
    const struct {
        int day;
        QString search;
        bool passes;
    } lessons[] = {
        {0, {}, true},       {1, u"  пи-21 "_s, true}, {1, u"ауд. 301"_s, true},
        {3, {}, false},      {0, u"лекция ауд"_s, false}, {0, u"   "_s, true},
    };
    for (const auto &c : lessons)
        EXPECT_EQ(workspaceLessonPasses(monday, c.day, c.search), c.passes) << c.day << " " << c.search.toStdString();

    // " СТРУКТУРЫ аисд" matches across two fields: the end of the full name, a space and then the
    // short name, all compared in lower case. The favourites switch is a further condition, so an
    // empty set of favourites hides the course even with an empty search.
    const TeacherCourse course{12, u"Алгоритмы и структуры"_s, u"АиСД"_s};
    EXPECT_TRUE(workspaceCoursePasses(course, u"   "_s, false, {}));
    EXPECT_TRUE(workspaceCoursePasses(course, u" СТРУКТУРЫ аисд"_s, false, {}));
    EXPECT_FALSE(workspaceCoursePasses(course, {}, true, {}));
    EXPECT_TRUE(workspaceCoursePasses(course, u"аисд"_s, true, {12}));
}

// The page over the scripted repository in the light narrow look.
struct ScriptedPage {
    // The workspace is opened and its scripted loads are drained before the page is built, so the
    // page meets lists that are already filled. The harness gets the wiring's scheduler before
    // loading, so that the QML runs on the test's clock from its first moment.
    ScriptedPage(WorkspaceWiring &wiring, std::shared_ptr<Script> script)
        : workspace(wiring.open(std::make_shared<ScriptedTeacherRepository>(std::move(script))))
    {
        drainEvents();
        setQmlScheduler(harness.engine(), wiring.scheduler);
        // A failed load is reported with EXPECT and leaves root null, because gtest's fatal
        // assertions cannot be used in a constructor. Each test therefore has to assert root
        // before it touches the page.
        root = harness.load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(workspace.get())},
             {u"page"_s, u"TeacherWorkspace.qml"_s},
             {u"dark"_s, false},
             {u"terminal"_s, false}});
        EXPECT_NE(root, nullptr) << harness.errors().toStdString();
        harness.reduceMotion();
    }

    // The notice of the list `list` that is shown, by its text; empty when none is.
    QString notice(const char *list) const
    {
        // The search starts at the named list and not at the page, because the lists reuse the
        // same object names for their notices: the lessons and the exams of one section would
        // otherwise be confused.
        QQuickItem *item = harness.find(QString::fromLatin1(list));
        for (const char *name : {"asyncListEmpty", "asyncListFiltered", "asyncListFailure"}) {
            QQuickItem *found = QmlHarness::findInItemTree(item, QString::fromLatin1(name));
            if (found && found->isVisible())
                return found->property("text").toString();
        }
        return {};
    }

    // Declared before the harness, so it is destroyed after it: the page holds a plain pointer to
    // this controller and must go first.
    std::unique_ptr<TeacherWorkspaceController> workspace;
    // 480 by 854 is the narrow layout, in which sections change through the bar at the bottom and
    // not the rail.
    QmlHarness harness{480, 854};
    QQuickItem *root = nullptr;
};

// The text of an empty list depends on why it is empty: either the filters hide what there is, and
// changing them helps, or there was nothing to begin with. The same favourites filter is used on
// both pages to tell the two apart.
TEST(TeacherWorkspacePageTest, AnEmptyListAndAFilteredOneSayDifferentThings)
{
    WorkspaceWiring wiring(DateTime::utc(2025, 3, 5, 9, 0)); // a Wednesday
    auto script = std::make_shared<Script>();              // one course, one lesson on Monday
    ScriptedPage page(wiring, script);
    ASSERT_NE(page.root, nullptr);

    // Section 2 is the courses. The script has one course and no favourite is stored, so the
    // filter hides it and the notice has to suggest changing the search or the filter.
    page.workspace->setSection(2);
    page.workspace->setOnlyFavourites(true);
    EXPECT_EQ(page.notice("courseList"), u"Подходящих курсов нет. Измените поиск или фильтр."_s);
    page.workspace->setOnlyFavourites(false);
    page.workspace->setCourseSearch(u"   "_s);
    EXPECT_EQ(page.notice("courseList"), QString()) << "a search of spaces matches every course";

    page.workspace->setSection(1);
    // Day 3 is Wednesday and the only lesson is on Monday, so the lessons become empty through the
    // filter. The exams in the same section ignore it and report their own emptiness; day 1 brings
    // the lesson back.
    page.workspace->setDayFilter(3);
    EXPECT_EQ(page.notice("lessonList"), u"По выбранным условиям занятий нет."_s);
    EXPECT_EQ(page.notice("examList"), u"Экзамены не найдены."_s) << "the filters leave the exams alone";
    page.workspace->setDayFilter(1);
    EXPECT_EQ(page.notice("lessonList"), QString());

    // A second wiring and page, this time with no courses at all. The filter is on as before, yet
    // the notice says that none are available: an empty source takes precedence over an active
    // filter.
    WorkspaceWiring other(DateTime::utc(2025, 3, 5, 9, 0));
    auto none = std::make_shared<Script>();
    none->courseList = std::vector<TeacherCourse>{};
    ScriptedPage empty(other, none);
    empty.workspace->setSection(2);
    empty.workspace->setOnlyFavourites(true);
    EXPECT_EQ(empty.notice("courseList"), u"Доступные курсы не найдены."_s);
}

// Covers the settings of an account that cannot connect to Moodle, then changes the mode while the
// store refuses writes: the change takes effect on screen, and the snack bar reports that it was
// not stored.
TEST(TeacherWorkspacePageTest, SettingsShowTheMoodleCardWithoutAButtonAndTellWhenAModeIsNotKept)
{
    WorkspaceWiring wiring(DateTime::utc(2025, 3, 5, 9, 0));
    auto script = std::make_shared<Script>();
    script->moodle = false; // an account without a live backend to connect through
    ScriptedPage page(wiring, script);
    ASSERT_NE(page.root, nullptr);
    page.workspace->setSection(3);
    // The card and its button are decided separately: the card stays to tell the state, while the
    // button is hidden because this account has nothing to connect through.
    EXPECT_TRUE(page.harness.find(u"moodleCard3"_s)->isVisible());
    EXPECT_FALSE(page.harness.find(u"moodleConnect3"_s)->isVisible());
    EXPECT_EQ(page.harness.find(u"accountLine"_s)->property("text").toString(), u"i.sokolova"_s);
    EXPECT_FALSE(page.harness.find(u"profileChoice"_s)->isVisible()) << "one profile";
    EXPECT_FALSE(page.harness.find(u"storageRow"_s)->isVisible()) << "not the offline repository";

    const std::shared_ptr<SnackBars> snackBars = wiring.container->read(snackBarsProvider);
    QStringList shown;
    QObject::connect(snackBars.get(), &SnackBars::currentChanged, [&] {
        if (snackBars->showing())
            shown << snackBars->text();
    });
    // Blocked only now, after the page is up, so the write refused is the one caused by the key
    // press below.
    wiring.refuseWrites();
    ASSERT_TRUE(kelmor::testing::tabTo(page.harness.window(), page.harness.root(), u"teacher-advanced-tools"_s));
    QTest::keyClick(&page.harness.window(), Qt::Key_Return);
    // The bar appears only after the attempt to write has failed, which happens later than the key
    // press, so the test waits for it before comparing texts.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !shown.isEmpty(); }));
    EXPECT_EQ(shown, QStringList{u"Режим изменён, но сохранить настройку не удалось."_s});
    EXPECT_TRUE(page.harness.find(u"capabilities"_s)->isVisible()) << "the mode holds for this run";
}

// --- The workspace over the offline repository, against the fakes on loopback ----------------

class TeacherWorkspaceLiveTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        // The base class goes first; the container, the repository and the sign-in below build on
        // what it sets up. The overrides follow, and only then is the repository connected, since
        // it is handed this container.
        LiveTeacherTest::SetUp();
        container = kelmor::testing::makeContainer({.scheduler = scheduler, .preferences = preferences});
        container->overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(memory));
        container->overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
        container->overrideWithValue<engine::NotificationFacility>(
            notificationFacilityProvider, std::make_shared<kelmor::testing::RecordingNotificationFacility>());
        container->overrideWithValue<TeacherReminderScheduler>(teacherReminderSchedulerProvider, reminderScheduler);
        // The sign-in uses the live repository alone; its result is kept, because `live` is moved
        // into the offline repository below and must not be used after that.
        auto live = repository();
        const auto signedIn = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        ASSERT_TRUE(signedIn.isOk());
        for (const TeacherProfile &profile : signedIn.value())
            profiles.append(profile);
        const auto opened = runTask(OfflineTeacherRepository::connected({container.get(), dependencies()},
                                                                        std::move(live), signedIn.value(),
                                                                        testing::kTeacherLogin));
        ASSERT_TRUE(opened.isOk()) << describe(opened.error());
        repo = opened.value();
    }

    void TearDown() override
    {
        // Taken down from the outside in: the page points at the controller, the controller holds
        // the repository, and the repository was connected with the container. Changing this order
        // would leave one of them using something already gone.
        harness.reset();
        workspace.reset();
        // The repository is null when SetUp stopped at one of its assertions; gtest runs TearDown
        // in that case too.
        if (repo)
            repo->dispose();
        repo.reset();
        kelmor::testing::closeApplication(container);
        LiveTeacherTest::TearDown();
    }

    // Settled means no longer pending, so a failed list counts as well. Tests that need a good
    // result check the state afterwards.
    bool settled(const TeacherPendingList *list) const { return list->state() != TeacherPendingList::State::Pending; }
    bool allSettled() const
    {
        // Asks the workspace for its lists on each call. A refresh replaces the list objects, so a
        // pointer remembered from before it would watch the wrong one.
        return settled(workspace->lessons()) && settled(workspace->exams()) && settled(workspace->courses());
    }

    // The workspace, or another `page` of the module over its `controller`, in `look`.
    QQuickItem *showPage(QObject &controller, const Look &look, const QString &page = u"TeacherWorkspace.qml"_s)
    {
        // Replaces the former harness and with it the former page: item pointers found before this
        // call are no longer valid. The controller keeps its state from page to page, including
        // the section and the filters.
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        setQmlScheduler(harness->engine(), scheduler);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(&controller)},
             {u"page"_s, page},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        harness->reduceMotion();
        return root;
    }

    kelmor::testing::TempAppDir dir;
    // Opened from a file in dir, so dir has to stay declared above it: members are initialised in
    // the order of their declaration.
    std::shared_ptr<Preferences> preferences = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s));
    std::shared_ptr<InMemorySecureStore> memory = std::make_shared<InMemorySecureStore>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<SupportedReminderScheduler> reminderScheduler = std::make_shared<SupportedReminderScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
    QList<TeacherProfile> profiles;
    OfflineTeacherRepository::Pointer repo;
    std::unique_ptr<TeacherWorkspaceController> workspace;
    std::unique_ptr<QmlHarness> harness;
};

// Follows the count of upkeep runs through hidden, shown again and one more minute, then does the
// same for the demonstration, whose count has to stay at zero.
TEST_F(TeacherWorkspaceLiveTest, UpkeepRunsOnlyInFrontAndAtOnceOnReturnAndNeverForTheDemo)
{
    // Set before the workspace starts, so that no run can slip in while the window still counts as
    // being in front.
    lifecycle->set(AppLifecycleState::hidden);
    workspace = std::make_unique<TeacherWorkspaceController>(*container, repo, profiles);
    workspace->start();
    drainEvents();
    // One second more than the minute, so a tick has certainly fallen due and the zero below
    // cannot come from stopping just short of it.
    scheduler->advanceBy(61s);
    drainEvents();
    EXPECT_EQ(workspace->maintenanceRuns(), 0) << "hidden to the tray: the tick runs nothing";

    lifecycle->set(AppLifecycleState::resumed);
    // Checked without draining events first: the run is counted within the change of state itself
    // and does not wait for a later tick.
    EXPECT_EQ(workspace->maintenanceRuns(), 1) << "shown again: one run at once";
    // The first run is given time to finish saving before the clock moves on, so the next minute
    // adds a separate run and the count goes from 1 to 2.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !repo->savingOffline(); }));
    scheduler->advanceBy(60s);
    drainEvents();
    EXPECT_EQ(workspace->maintenanceRuns(), 2) << "and every minute";

    auto demo = std::make_shared<DemoTeacherRepository>(
        DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
    // Shares the container, the clock and the resumed state with the first workspace but has its
    // own counter, so its zero comes from the demonstration repository and not from a hidden
    // window.
    TeacherWorkspaceController demoWorkspace(*container, demo, {{1, u"demo.teacher"_s}});
    demoWorkspace.start();
    drainEvents();
    scheduler->advanceBy(60s);
    drainEvents();
    EXPECT_EQ(demoWorkspace.maintenanceRuns(), 0);
}

// Runs the upkeep once for each row and reads the text under the switch: a count when reminders
// were planned, a failure text when the manifest cannot be stored, and the default text when
// reminders are off.
TEST_F(TeacherWorkspaceLiveTest, TheUpkeepPutsTheReminderRefreshUnderTheSwitch)
{
    lifecycle->set(AppLifecycleState::resumed);
    const std::shared_ptr<TeacherReminders> reminders = container->read(teacherRemindersProvider);
    const QString planned = u"Запланировано напоминаний: "_s;
    // The row that blocks the store comes last on purpose, since the blocking folder stays until
    // the loop is over. An earlier place would make setEnabled fail in the rows after it.
    const struct {
        const char *name;
        bool enabled;
        bool refuseWrites;
        QString status; // a prefix; empty: the default text stays
    } cases[] = {
        {"a count", true, false, planned},
        {"reminders off: no count", false, false, {}},
        {"the manifest cannot be written", true, true, TeacherWorkspaceController::kRefreshFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored before the writes are blocked below: in the last row the setting itself must
        // succeed, so that only the manifest of the refresh fails.
        ASSERT_TRUE(runTask(reminders->setEnabled(c.enabled)).value());
        // A new controller starts with the default text, so no status carries over from the row
        // before. It is not started, which leaves retryQueued as the one upkeep that can change
        // the text.
        workspace = std::make_unique<TeacherWorkspaceController>(*container, repo, profiles);
        if (c.refuseWrites) {
            ASSERT_TRUE(QDir().mkpath(dir.filePath(u"prefs.json.part"_s)));
        }
        runTask(workspace->retryQueued());
        if (c.status.isEmpty())
            EXPECT_EQ(workspace->reminderSubtitle(), TeacherWorkspaceController::kDefaultReminderText);
        else
            EXPECT_TRUE(workspace->reminderSubtitle().startsWith(c.status)) << workspace->reminderSubtitle().toStdString();
    }
    // Removes the blocking folder so that the store can write again before the teardown.
    EXPECT_TRUE(QDir().rmdir(dir.filePath(u"prefs.json.part"_s)));
}

// Loads the signed-in account's lists from the running services, stops both services and
// refreshes. The saved copies must give the same states and the same number of courses, and the
// status row must say that there is no connection.
TEST_F(TeacherWorkspaceLiveTest, PetrovsWeekExamsAndCoursesAndSavedCopiesWhenTheServicesStop)
{
    lifecycle->set(AppLifecycleState::resumed);
    workspace = std::make_unique<TeacherWorkspaceController>(*container, repo, profiles);
    workspace->start();
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return allSettled(); }));
    EXPECT_EQ(workspace->courses()->state(), TeacherPendingList::State::Ready);
    // The shown courses are maps for QML, so the ids are compared as text. The test looks for the
    // one known course and does not rely on how many there are or in what order.
    QStringList names;
    for (const QVariant &course : workspace->shownCourses())
        names << course.toMap().value(u"id"_s).toString();
    EXPECT_TRUE(names.contains(QString::number(testing::kTeacherCourse))) << names.join(u',').toStdString();
    const auto lessonsState = workspace->lessons()->state();
    const auto examsState = workspace->exams()->state();
    // The lessons and exams are only required not to have failed. Whatever states they reached are
    // kept and compared with those after the services stop.
    EXPECT_NE(lessonsState, TeacherPendingList::State::Failed) << workspace->lessons()->failureText().toStdString();
    EXPECT_NE(examsState, TeacherPendingList::State::Failed) << workspace->exams()->failureText().toStdString();
    EXPECT_TRUE(workspace->canConnectMoodle());
    EXPECT_FALSE(workspace->moodleCardShown());
    EXPECT_EQ(workspace->profileLabels().size(), profiles.size());

    // The services stop: "Обновить" serves the saved copies and the status row says so.
    const int courseCount = int(workspace->shownCourses().size());
    // Stopped only after the first load has succeeded, since the copies served below come from it.
    moodleService.stop();
    ardentaService.stop();
    runTask(workspace->refreshWorkspace());
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return allSettled(); }));
    EXPECT_EQ(workspace->courses()->state(), TeacherPendingList::State::Ready);
    EXPECT_EQ(int(workspace->shownCourses().size()), courseCount);
    EXPECT_EQ(workspace->lessons()->state(), lessonsState);
    EXPECT_EQ(workspace->exams()->state(), examsState);
    // The upkeep that started with the workspace may still be saving; the row says that first.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !repo->savingOffline(); }));
    drainEvents();
    EXPECT_EQ(workspace->banner()->title(), u"Без связи · работаем с сохранёнными данными"_s);
}

// A first workspace fills the saved copies and is thrown away; a second one starts while both
// services hold their requests. It must show the copies without waiting, and swap them for the
// answers once the services are released.
TEST_F(TeacherWorkspaceLiveTest, WhileTheServicesHangTheSavedWeekExamsAndCoursesShowAtOnceAndTheAnswersReplaceThem)
{
    lifecycle->set(AppLifecycleState::resumed);
    // An earlier visit saved the week, the exams and the courses.
    workspace = std::make_unique<TeacherWorkspaceController>(*container, repo, profiles);
    workspace->start();
    // Waiting for savingOffline to end matters as much as the lists: the second workspace can show
    // only what had been saved by then.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return allSettled() && !repo->savingOffline(); }));
    // Taken by value, because the workspace that owns these lists is destroyed a few lines below
    // and its successor is compared with them.
    const QVariantList courses = workspace->shownCourses();
    ASSERT_FALSE(courses.isEmpty());
    const QVariantList lessons = workspace->lessons()->items();
    const QVariantList exams = workspace->exams()->items();
    workspace.reset();
    drainEvents();

    // Both services now take the requests and say nothing.
    ardentaService.hold(".*");
    // The handle counts the requests that have arrived at Moodle and releases them later; until
    // then they stay open without an answer.
    const auto coursesHeld = moodle->hold("core_enrol_get_users_courses");
    workspace = std::make_unique<TeacherWorkspaceController>(*container, repo, profiles);
    workspace->start();
    // Only queued events run here, with no waiting for the network, so what the lists show next
    // can come from the saved copies alone.
    drainEvents();
    for (TeacherPendingList *list : {workspace->lessons(), workspace->exams(), workspace->courses()}) {
        EXPECT_TRUE(list->showingSaved());
        // Showing a saved copy is not the pending state: the rows are usable already, although the
        // live read is still open. This is why waiting for allSettled() would not prove that the
        // services had answered.
        EXPECT_NE(list->state(), TeacherPendingList::State::Pending);
        EXPECT_TRUE(list->storedNote().startsWith(kTeacherStoredCopy + u" • "_s)) << list->storedNote().toStdString();
    }
    EXPECT_EQ(workspace->shownCourses(), courses);
    EXPECT_EQ(workspace->lessons()->items(), lessons);
    EXPECT_EQ(workspace->exams()->items(), exams);
    EXPECT_FALSE(workspace->todayCourses().isEmpty());
    // Proves that the live read is really under way behind the copy, so that the copy does not
    // replace the request to the server.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return coursesHeld->arrived() >= 1; }));

    // The courses section: the note, no progress ring, a course to open and a working search.
    showPage(*workspace, kLooks[0]);
    workspace->setSection(2);
    drainEvents();
    QQuickItem *list = harness->find(u"courseList"_s);
    ASSERT_NE(list, nullptr);
    // Limits the search to the course list, because the other lists contain items with the same
    // object names.
    const auto inList = [list](const QString &name) { return QmlHarness::findInItemTree(list, name); };
    QQuickItem *note = inList(u"asyncListStored"_s);
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    ASSERT_NE(inList(u"asyncListProgress"_s), nullptr);
    EXPECT_FALSE(inList(u"asyncListProgress"_s)->isVisible());
    QQuickItem *card = inList(u"course"_s + courses.front().toMap().value(u"id"_s).toString());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(card->isVisible() && card->isEnabled());
    // Searching by the full name of the first course leaves one row, which shows that filtering
    // works on the saved copy too. The search is then cleared, or the comparison with the whole
    // list further down would fail.
    workspace->setCourseSearch(courses.front().toMap().value(u"fullname"_s).toString());
    EXPECT_EQ(workspace->shownCourses().size(), 1);
    workspace->setCourseSearch(QString());

    // The services answer: their lists replace the copies and the notes go.
    ardentaService.release(".*");
    // Both services have to be released before the wait: lessons, exams and courses do not come
    // from the same one, and the condition needs the three of them. The streamed flags show which
    // list was still on its copy if the wait runs out.
    coursesHeld->release();
    ASSERT_TRUE(kelmor::testing::runUntil([&] {
        return !workspace->lessons()->showingSaved() && !workspace->exams()->showingSaved()
               && !workspace->courses()->showingSaved();
    })) << workspace->lessons()->showingSaved() << workspace->exams()->showingSaved()
        << workspace->courses()->showingSaved();
    for (TeacherPendingList *each : {workspace->lessons(), workspace->exams(), workspace->courses()})
        EXPECT_EQ(each->storedNote(), QString());
    EXPECT_EQ(workspace->shownCourses(), courses);
    // The note belongs to the page that has stayed open all along, so this also shows that the
    // page follows the controller without being loaded again.
    EXPECT_FALSE(note->isVisible());
    harness.reset();
}

// Once the servers failed, the row says the saved copies are in use; asked again while they
// hang (the minute's upkeep, the teacher's own reload), it keeps saying so instead of
// claiming to save for offline work, and it says it saves only once a server answers.
TEST_F(TeacherWorkspaceLiveTest, WhileTheServersHangTheRowSaysTheSavedCopiesAreInUseUntilOneAnswers)
{
    lifecycle->set(AppLifecycleState::resumed);
    workspace = std::make_unique<TeacherWorkspaceController>(*container, repo, profiles);
    workspace->start();
    // Waits for the upkeep of the start to be over as well. One still running could take the
    // failing reply planned below in place of the refresh.
    ASSERT_TRUE(kelmor::testing::runUntil(
        [&] { return allSettled() && !repo->savingOffline() && repo->maintenance().lastMaintenance().has_value(); }));
    // The minute's upkeep runs when this test says: left to the idle loop, it could come
    // between Moodle's failure and the check of it and, asking Moodle again, rightly find
    // the account online (a real Qt timer of the network stack lets the loop block).
    scheduler->setAutoAdvance(false);

    // Moodle fails once: the account works with its saved copies.
    moodle->planReply("core_enrol_get_users_courses", {.status = 503, .body = "unavailable"});
    runTask(workspace->refreshWorkspace());
    // The failed answer marks the repository as offline, which is the starting point for the rest
    // of the test.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return !repo->networkAvailable(); }));
    drainEvents();
    const QString silent = u"Без связи · работаем с сохранёнными данными"_s;
    EXPECT_EQ(workspace->banner()->title(), silent);

    // Both servers now take the requests and say nothing. The minute's upkeep asks them
    // again, then the teacher reloads: nothing is saved, and the row stays.
    ardentaService.hold(".*");
    const auto coursesHeld = moodle->hold("core_enrol_get_users_courses");
    // The count before the upkeep starts; the wait below needs it to grow, which proves that the
    // new request reached the service and is being held.
    const std::size_t asked = ardentaService.requestCount();
    // Started without being awaited, since it cannot finish while the servers are silent. Its
    // result is collected near the end, after both have been released.
    kelmor::testing::StartedTask<void> upkeep(workspace->retryQueued());
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return ardentaService.requestCount() > asked; }));
    drainEvents();
    EXPECT_FALSE(repo->savingOffline());
    EXPECT_EQ(workspace->banner()->title(), silent);
    // The form that returns at once; awaiting refreshWorkspace() here would wait for the held
    // answers.
    workspace->refresh();
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return coursesHeld->arrived() >= 1; }));
    drainEvents();
    EXPECT_FALSE(repo->savingOffline());
    EXPECT_EQ(workspace->banner()->title(), silent);
    EXPECT_TRUE(workspace->courses()->showingSaved());

    // The university answers: the upkeep saves its copies and says so while Moodle thinks.
    ardentaService.release(".*");
    // The first arrival at Moodle was the teacher's reload. The second is the upkeep's, which gets
    // that far only after the university's service has answered, so at this moment one server has
    // spoken and the other has not.
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return coursesHeld->arrived() >= 2; }));
    drainEvents();
    EXPECT_TRUE(repo->savingOffline());
    EXPECT_EQ(workspace->banner()->title(), u"Сохраняем данные для работы без связи…"_s);
    // The release has to come before result(): the upkeep is waiting for this very answer, and
    // collecting it first would not end.
    coursesHeld->release();
    upkeep.result();
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return allSettled(); }));
    drainEvents();
    EXPECT_EQ(workspace->banner()->title(), u"Сохранение и отправка — автоматически"_s);
}

// --- The page ---------------------------------------------------------------------------------

TEST_F(TeacherWorkspaceLiveTest, EverySectionInEveryLookNarrowAndWideForTheDemoAndASignedInAccount)
{
    lifecycle->set(AppLifecycleState::resumed);
    // Shows the part of the settings that belongs to the advanced mode, so that the screenshots
    // and the walk by Tab include it.
    runTask(container->read(teacherAppearanceProvider)->setAdvancedTools(true));
    auto demo = std::make_shared<DemoTeacherRepository>(
        DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
    // The demonstration brings its own single profile, while the second row uses the profiles of
    // the sign-in. The expectations below follow the row and do not assume one profile.
    const struct {
        const char *name;
        std::shared_ptr<TeacherRepository> repository;
        QList<TeacherProfile> profiles;
    } accounts[] = {{"demo", demo, {{1, u"demo.teacher"_s}}}, {"petrov", repo, profiles}};

    for (const auto &account : accounts) {
        workspace = std::make_unique<TeacherWorkspaceController>(*container, account.repository, account.profiles);
        workspace->start();
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return allSettled(); }));
        const bool isDemo = account.repository == demo;
        for (const bool large : {false, true}) {
            // Set before the page is built, so the page is laid out in this text size from the
            // start.
            runTask(container->read(teacherAppearanceProvider)->setLargeText(large));
            for (const Look &look : kLooks) {
                const std::string name = std::string(account.name) + "-" + look.name + (large ? "-large" : "");
                SCOPED_TRACE(name);
                QQuickItem *root = showPage(*workspace, look);
                ASSERT_NE(root, nullptr);
                // At a width of 1000 or more the rail is expected and the bar hidden, below that
                // the reverse; the two checks together rule out both showing at once.
                const bool wide = look.width >= 1000;
                EXPECT_EQ(harness->find(u"workspaceRail"_s)->isVisible(), wide);
                EXPECT_EQ(harness->find(u"workspaceNavBar"_s)->isVisible(), !wide);
                // 0 is today, 1 the schedule, 2 the courses and 3 the settings. The loop ends on
                // 3, which is why the checks of the settings can follow without choosing a
                // section.
                for (int section = 0; section < 4; ++section) {
                    workspace->setSection(section);
                    drainEvents();
                    keepScreenshot(harness->grabPainted(),
                                   u"teacher-workspace-%1-%2"_s.arg(QString::fromLatin1(account.name)).arg(section)
                                       + (large ? u"-large"_s : QString()),
                                   look);
                    if (!look.dark) { // the walk once per width
                        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), harness->root()), QStringList())
                            << "section " << section;
                    }
                }
                // What the settings show for the account.
                EXPECT_EQ(harness->find(u"accountLine"_s)->property("text").toString(),
                          isDemo ? u"Демонстрационный аккаунт"_s : profiles.at(0).login);
                EXPECT_EQ(harness->find(u"storageRow"_s)->isVisible(), !isDemo);
                EXPECT_EQ(harness->find(u"profileChoice"_s)->isVisible(), account.profiles.size() > 1);
                EXPECT_EQ(harness->find(u"renewMoodle"_s)->isVisible(), !isDemo);
                EXPECT_EQ(harness->find(u"remindersSwitch"_s)->isEnabled(), !isDemo);

                // Today holds the agenda; its seven days in the page too.
                workspace->setSection(0);
                drainEvents();
                TeacherAgendaPanelState *agenda = workspace->agenda();
                ASSERT_NE(agenda, nullptr);
                QQuickItem *panel = harness->find(u"teacherAgendaPanel"_s);
                ASSERT_NE(panel, nullptr);
                EXPECT_TRUE(panel->isVisible());
                // The seven days are loaded on request, so the screenshot waits until the agenda
                // has finished loading.
                agenda->showWeek();
                ASSERT_TRUE(kelmor::testing::runUntil([&] { return !agenda->loading(); }));
                keepScreenshot(harness->grabPainted(),
                               u"teacher-workspace-%1-agenda-week"_s.arg(QString::fromLatin1(account.name))
                                   + (large ? u"-large"_s : QString()),
                               look);
                // The same controller serves the next look, so the agenda goes back to today;
                // otherwise the next screenshots of section 0 would show the week.
                agenda->showToday();
            }
        }
        // The appearance lives in the container that both accounts share, so the large text is
        // switched off before the next account begins.
        runTask(container->read(teacherAppearanceProvider)->setLargeText(false));
        if (isDemo) {
            for (const QVariant &row : workspace->capabilities())
                EXPECT_EQ(row.toMap().value(u"subtitle"_s).toString(), u"Демонстрация"_s);
        }
        // The page goes before the controller it points at; the next account then gets a fresh
        // pair.
        harness.reset();
        workspace.reset();
    }
}

// The two preparations for work without a network, on the course page and in the schedule
// section, in every look and text size (and under a large system text) with what their
// runs said.
TEST_F(TeacherWorkspaceLiveTest, ThePreparationsOfTheCourseAndTheScheduleInEveryLook)
{
    lifecycle->set(AppLifecycleState::resumed);
    runTask(container->read(teacherAppearanceProvider)->setAdvancedTools(true));
    TeacherCourseController course(*container, repo,
                                   TeacherCourse{testing::kTeacherCourse, u"Проектирование алгоритмов"_s, u"ПА"_s});
    workspace = std::make_unique<TeacherWorkspaceController>(*container, repo, profiles);
    workspace->start();
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return allSettled(); }));
    // Both preparations must be offered to this account. Without that there would be nothing to
    // run below and nothing to show on the pages.
    ASSERT_TRUE(course.prepareShown() && workspace->preparationShown());
    // Run once, ahead of the looks, so that each page is drawn with the message of a finished run.
    // The schedule must report that it was saved, while the course only has to say something.
    runTask(course.preparation()->prepareNow());
    runTask(workspace->preparation()->prepareNow());
    ASSERT_FALSE(course.preparation()->message().isEmpty());
    ASSERT_EQ(workspace->preparation()->message(), TeacherPrepareScheduleController::kSaved);

    // The callback runs for each look and text size; `large` is only the suffix that keeps the
    // screenshots of the two sizes apart.
    forEveryLookAndTextSize(*container, [&](const Look &look, const QString &large) {
        ASSERT_NE(showPage(course, look, u"TeacherCourseScreen.qml"_s), nullptr);
        drainEvents();
        keepScreenshot(harness->grabPainted(), u"teacher-prepare-course"_s + large, look);
        // The header grows as the course's parts arrive; the page stays at its top.
        QQuickItem *list = harness->find(u"courseParticipantList"_s);
        // A Qt list view moves its originY when content grows above the first row, so "at the top"
        // means contentY equal to originY, not contentY equal to zero.
        EXPECT_EQ(list->property("contentY").toReal(), list->property("originY").toReal());

        ASSERT_NE(showPage(*workspace, look), nullptr);
        workspace->setSection(1);
        drainEvents();
        keepScreenshot(harness->grabPainted(), u"teacher-prepare-schedule"_s + large, look);
        // Under a large system text the button wraps inside the column instead of running
        // past it and widening the message below.
        auto *theme = harness->engine().singletonInstance<TeacherTheme *>(qmlTypeId("Kelmor", 1, 0, "TeacherTheme"));
        ASSERT_NE(theme, nullptr);
        // Scales the text of a page that is already open, so the layout has to adapt in place.
        theme->setTextScale(1.6);
        drainEvents();
        QQuickItem *column = harness->find(u"prepareSchedule"_s);
        // The edges are compared in scene coordinates, because the column and its parts each have
        // positions of their own. A part may end exactly at the column's right edge but not beyond
        // it.
        const qreal columnRight = column->mapToScene(QPointF(column->width(), 0)).x();
        for (const QString &name : {u"prepareScheduleButton"_s, u"prepareScheduleMessage"_s}) {
            QQuickItem *part = harness->find(name);
            EXPECT_LE(part->mapToScene(QPointF(part->width(), 0)).x(), columnRight) << name.toStdString();
        }
        keepScreenshot(harness->grabPainted(), u"teacher-prepare-schedule-text-scale"_s + large, look);
        // Puts the scale back to 1.0, so the next look begins with ordinary text.
        theme->setTextScale(1.0);
    });
    harness.reset();
}

// Drives the workspace by keyboard alone: rail, F5, bottom bar and the course chooser, including
// where the focus lands and what Escape leaves unchanged.
TEST_F(TeacherWorkspaceLiveTest, KeysWorkThroughRailBarAndChooserAndF5Refreshes)
{
    lifecycle->set(AppLifecycleState::resumed);
    workspace = std::make_unique<TeacherWorkspaceController>(*container, repo, profiles);
    workspace->start();
    // The start's upkeep reads the courses' attendance options, which this site refuses: a
    // refusal withdraws every Moodle read under way, the course list of F5 among them.
    ASSERT_TRUE(kelmor::testing::runUntil(
        [&] { return allSettled() && workspace->maintenanceRuns() > 0 && !repo->maintenance().running(); }));

    // Wide: the rail by Tab, the next item by the down arrow, Enter chooses.
    showPage(*workspace, kLooks[3]);
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->root(), u"workspaceRail0"_s));
    // The arrow moves within the rail and Enter makes the choice; section() is read only after
    // both keys, and 1 is the item below the first.
    QTest::keyClick(&harness->window(), Qt::Key_Down);
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    EXPECT_EQ(workspace->section(), 1);

    // F5 refreshes: every list is read again.
    const TeacherPendingList *before = workspace->courses();
    // F5 builds new list objects instead of refilling the old ones. `before` is compared as an
    // address and is not followed, since its list may be gone after the refresh.
    QTest::keyClick(&harness->window(), Qt::Key_F5);
    EXPECT_NE(workspace->courses(), before);
    ASSERT_TRUE(kelmor::testing::runUntil([&] { return allSettled() && !workspace->refreshing(); }));

    // Narrow: the bar by Tab and Enter.
    showPage(*workspace, kLooks[0]);
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->root(), u"teacherNav2"_s));
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    EXPECT_EQ(workspace->section(), 2);

    // The chooser of the attendance's course by keyboard: it lists the courses without stars.
    workspace->setSection(0);
    drainEvents();
    // The button for attendance is in the today section, hence the change to section 0 just above.
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->root(), u"markAttendance"_s));
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    drainEvents();
    // The sheet lies on the window's overlay, outside the page.
    QQuickItem *first = QmlHarness::findInItemTree(harness->window().contentItem(), u"chooserCourse0"_s);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible()) << "Enter opened the chooser";
    EXPECT_FALSE(first->property("togglable").toBool()) << "no star in the chooser";
    // Focus reaches the first course some time after the sheet has opened, so the test waits for
    // it instead of checking once.
    EXPECT_TRUE(kelmor::testing::runUntil([&] { return first->hasActiveFocus(); }))
        << "the keyboard starts on the first course";
    keepScreenshot(harness->grabPainted(), u"teacher-workspace-chooser"_s, kLooks[0]);
    QTest::keyClick(&harness->window(), Qt::Key_Escape);
    drainEvents();
    EXPECT_TRUE(kelmor::testing::runUntil([&] { return !first->isVisible(); })) << "Escape closes the sheet";
    // Escape must close the sheet and nothing else: the workspace is still in the section from
    // which the chooser was opened.
    EXPECT_EQ(workspace->section(), 0);
    harness.reset();
}

} // namespace
} // namespace kelmor::teacher::test
