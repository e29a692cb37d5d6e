// The teacher's tools around the workspace: preparing a course and four weeks for work
// without a network, the storage screen, the Moodle connection screen and the help
// screens, against the fakes on loopback or scripted operations, and their pages offscreen.

#include "teacher_app/presentation/tools/teacher_diagnostics_screen.h"
#include "teacher_app/presentation/tools/teacher_moodle_connect.h"
#include "teacher_app/presentation/tools/teacher_preparation.h"
#include "teacher_app/presentation/tools/teacher_storage_screen.h"

#include "core/navigation/routes.h"
#include "core/navigation/section_registry.h"
#include "core/platform/app_version.h"
#include "core/platform/clipboard.h"
#include "core/time/qml_one_shot.h"
#include "sandbox/services/moodle_attendance.h"
#include "support/fake_clipboard.h"
#include "support/gate.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"
#include "support/test_container.h"
#include "teacher_account_test_support.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/data/teacher_maintenance.h"
#include "teacher_app/domain/teacher_reminders.h"
#include "teacher_looks.h"
#include "teacher_offline_test_support.h"

#include <QDir>
#include <QFile>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::drainEvents;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;
using kelmor::testing::StartedTask;

// Resolves the page against the source directory compiled into the test, so the tests find it from
// whatever folder they are started in. The result is a URL string, the form in which showPage
// gives it to the harness.
QString hostPage()
{
    return QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString();
}

// A page of the module shown outside the navigator over `controller`.
std::unique_ptr<QmlHarness> showPage(QObject *controller, const QString &page, const Look &look,
                                     const std::shared_ptr<Scheduler> &scheduler)
{
    // The caller must keep `controller` alive as long as the returned harness: the page gets a
    // bare pointer and takes no share in its lifetime.
    auto harness = std::make_unique<QmlHarness>(look.width, look.height);
    // The scheduler goes into the engine before the page loads, so that timers the page creates
    // while it is being built already run on the test's clock.
    setQmlScheduler(harness->engine(), scheduler);
    QQuickItem *root = harness->load(hostPage(), {{u"controller"_s, QVariant::fromValue<QObject *>(controller)},
                                                  {u"page"_s, page},
                                                  {u"dark"_s, look.dark},
                                                  {u"terminal"_s, look.terminal}});
    // EXPECT and not ASSERT, because gtest's fatal checks return without a value and cannot stand
    // in a function that returns one. The harness comes back even after a failed load, with the
    // QML errors in the test output.
    EXPECT_NE(root, nullptr) << harness->errors().toStdString();
    harness->reduceMotion();
    return harness;
}

// ---------------------------------------------------------------------------------------
// A signed-in account over the fakes, with the application's navigator

class ToolsAccountTest : public LiveAccountTest {
protected:
    void SetUp() override
    {
        // The base fixture goes first: the folder, the container and the fake services used in the
        // next lines belong to it.
        LiveAccountTest::SetUp();
        // The test keeps this handle as well as wiring it into the container, so favourites
        // written by keepFavourites and those the application clears are in one store.
        preferences = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s));
        kelmor::testing::wire(container, {.scheduler = scheduler, .preferences = preferences});
        plugin = sandbox::MoodleAttendance::install(*moodle);
        repo = account();
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can use `repo`
        // without checking it again.
        ASSERT_TRUE(repo);
    }

    // The order follows who points at whom. The navigator goes before the window whose stack it is
    // attached to, and the page in `harness` goes before the controller in `owned` that it points
    // at. The repository is released after them, and detached tasks are awaited while the base
    // fixture's fakes still stand.
    void TearDown() override
    {
        navigator.reset();
        appHarness.reset();
        harness.reset();
        owned.reset();
        repo.reset();
        kelmor::testing::awaitDetachedTasks();
        LiveAccountTest::TearDown();
    }

    // The root view with the navigator attached; "below" and a workspace stand under
    // whatever the test opens.
    void attachNavigator()
    {
        appHarness = std::make_unique<QmlHarness>();
        setQmlScheduler(appHarness->engine(), scheduler);
        // A failed ASSERT leaves this helper but not the test that called it, so later steps in
        // the test can still run and report failures of their own.
        ASSERT_NE(appHarness->load(u"KelmorApp.qml"_s), nullptr) << appHarness->errors();
        navigator = container.read(navigatorProvider);
        // The navigator needs the loaded root view, because it is attached to the `rootStack` item
        // found there. Routes are registered before the pushes that use them.
        navigator->attach(appHarness->find(u"rootStack"_s));
        const QUrl stand = modulePage(u"ComingLaterPage.qml"_s);
        navigator->registerRoute(u"below"_s, stand);
        navigator->registerRoute(routes::teacherWorkspace, stand);
        // The order of the two pushes matters: the workspace lies on top of "below", so a test can
        // tell a return to the workspace from a removal that takes the workspace away too.
        ASSERT_TRUE(navigator->push(u"below"_s));
        ASSERT_TRUE(navigator->push(routes::teacherWorkspace));
    }

    TeacherStorageController *openStorage()
    {
        // Opening goes through the same static entry point the application has, so the controller
        // belongs to a pushed page. The test reaches it through that page's `controller` property
        // and must not delete it.
        const std::optional<Navigator::Route> route = TeacherStorageController::open(container, repo);
        EXPECT_TRUE(route);
        if (!route)
            return nullptr;
        auto *controller = qobject_cast<TeacherStorageController *>(
            navigator->page(route->id)->property("controller").value<QObject *>());
        // Nobody asks for a refresh here: the opened screen loads its own summary, and the helper
        // waits for it because the actions ask nothing without one.
        kelmor::testing::runUntil([controller] { return controller->hasSummary(); });
        return controller;
    }

    // Both staff profiles keep a favourite course.
    void keepFavourites()
    {
        // The favourites are filed per person, so two profiles give two separate records. A
        // removal that cleared just the profile in use would leave the second one behind.
        for (const qint64 person : {testing::kTeacherPerson, testing::kTeacherSecondPerson}) {
            TeacherPreferences stored(preferences, TeacherPreferences::accountOf(false, person));
            ASSERT_TRUE(runTask(stored.saveFavourites({testing::kTeacherCourse})));
        }
    }

    // Builds a new reader over the shared store for each call, with the same account key that
    // keepFavourites writes under, so the answer doesn't depend on an object the test made
    // earlier.
    std::set<qint64> favouritesOf(qint64 person) const
    {
        return TeacherPreferences(preferences, TeacherPreferences::accountOf(false, person)).favourites();
    }

    std::vector<std::string> calendarRequests() const
    {
        std::vector<std::string> paths;
        // Keeps the last two segments of a matching path. The inner rfind finds the last slash,
        // the outer one starts a character before it and finds the slash before that, and +1 steps
        // over it. A path ending in "/2025-03-24T00:00:00/2025-03-30T23:59:59" gives
        // "2025-03-24T00:00:00/2025-03-30T23:59:59".
        for (const auto &request : ardentaService.requests())
            if (request.path.find("GetPersonCalendar") != std::string::npos)
                paths.push_back(request.path.substr(request.path.rfind('/', request.path.rfind('/') - 1) + 1));
        return paths;
    }

    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<sandbox::MoodleAttendance> plugin;
    Pointer repo;
    // The whole application's root view, filled by attachNavigator. Tests that show a single page
    // without the navigator use `harness` instead.
    std::unique_ptr<QmlHarness> appHarness;
    std::unique_ptr<QmlHarness> harness;
    // Holds a controller whose page is shown in `harness`. As a member it outlives that page even
    // when a failed ASSERT leaves the test early, since TearDown drops the page first.
    std::unique_ptr<TeacherStorageController> owned;
    // Null until a test calls attachNavigator, so openStorage works only after that call.
    std::shared_ptr<Navigator> navigator;
};

// --- Preparation ---

TEST_F(ToolsAccountTest, TheFourWeeksAreReadInOrderOnCalendarDaysAcrossADaylightSavingChange)
{
    // The change falls on the last day of the first week read, which is therefore an hour short.
    // Adding 7 × 24 hours to midnight on 24 March would give 01:00 on 31 March, so the week
    // borders come out at midnight only when whole calendar days are added.
    const kelmor::test::ScopedTimeZone zone("Europe/Berlin"); // clocks go forward on 30 March 2025
    // Drops whatever was requested while the account was set up, so the list compared below holds
    // this preparation alone.
    ardentaService.clearRequests();
    // The target names a person and the Monday of a week. Preparation starts one week earlier and
    // goes on two weeks past it: for 31 March that is 24 March, 31 March, 7 April and 14 April.
    TeacherPrepareScheduleController view(repo, [] {
        return TeacherPrepareScheduleController::Target{testing::kTeacherPerson, QDate(2025, 3, 31)};
    });
    runTask(view.prepareNow());
    EXPECT_FALSE(view.busy());
    EXPECT_EQ(view.message(), TeacherPrepareScheduleController::kSaved);
    const std::vector<std::string> expected = {"2025-03-24T00:00:00/2025-03-30T23:59:59",
                                               "2025-03-31T00:00:00/2025-04-06T23:59:59",
                                               "2025-04-07T00:00:00/2025-04-13T23:59:59",
                                               "2025-04-14T00:00:00/2025-04-20T23:59:59"};
    // Comparing whole vectors checks the order and the number of requests as well as the dates, so
    // a week asked for twice would fail here.
    EXPECT_EQ(calendarRequests(), expected);
    for (const char *week : {"2025-3-24", "2025-3-31", "2025-4-7", "2025-4-14"}) {
        SCOPED_TRACE(week);
        // The key of a saved week writes month and day without leading zeros, "2025-3-24", while
        // the request path has "2025-03-24". A change to either format has to keep the two apart.
        const auto info = repo->readInfo(u"week:%1:%2"_s.arg(testing::kTeacherPerson).arg(QLatin1String(week)));
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->stored);
    }

    // Forced offline the weeks come from the saved copies: read, yet the cautious text.
    repo->setOffline(true);
    runTask(view.prepareNow());
    EXPECT_EQ(view.message(), TeacherPrepareScheduleController::kCheck);
    // Weeks never saved fail offline; every one is still tried.
    ardentaService.clearRequests();
    // With 1 September as the target the weeks run from 25 August to 21 September, clear of the
    // four saved above, so no copy of them can answer.
    TeacherPrepareScheduleController later(repo, [] {
        return TeacherPrepareScheduleController::Target{testing::kTeacherPerson, QDate(2025, 9, 1)};
    });
    runTask(later.prepareNow());
    EXPECT_EQ(later.message(), TeacherPrepareScheduleController::kCheck);
}

TEST_F(ToolsAccountTest, TheCourseOutcomeSaysWhatCouldNotBePrepared)
{
    const struct {
        const char *name;
        QStringList failed;
        QString text;
    } cases[] = {
        {"everything saved", {}, TeacherPrepareCourseController::kPrepared},
        {"two steps failed",
         {u"Материалы"_s, u"Тесты курса"_s},
         u"Сохранено частично. Не удалось подготовить: Материалы; Тесты курса"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty list gives the plain success text. Otherwise the labels are joined with "; "
        // after a fixed opening, in the order in which they failed.
        EXPECT_EQ(TeacherPrepareCourseController::outcomeText(c.failed), c.text);
    }

    // Without a connection the wrapper answers with its one label.
    repo->setOffline(true);
    // The lack of a connection arrives in the same list as a failed step, so its label appears
    // inside the "partly saved" sentence and needs no separate message.
    TeacherPrepareCourseController view(repo, testing::kTeacherCourse);
    runTask(view.prepareNow());
    EXPECT_FALSE(view.busy());
    EXPECT_EQ(view.message(), u"Сохранено частично. Не удалось подготовить: Нужно подключение к Moodle для подготовки курса"_s);
}

// --- Storage ---

TEST(TeacherStorageSizeTest, SizesUseDecimalUnitsWithOneDecimal)
{
    // The rows stand at the borders of the units. 999 is the last count shown in bytes; 1536 /
    // 1000 = 1.536 gives "1.5"; 3145728 / 1000000 = 3.145… gives "3.1", where units of 1024 would
    // give 3.0. The unit is chosen before rounding, so 999999 stays in kilobytes and reads "1000.0
    // КБ".
    const struct {
        qint64 bytes;
        const char *text;
    } cases[] = {{0, "0 Б"},          {999, "999 Б"},          {1000, "1.0 КБ"},          {1536, "1.5 КБ"},
                 {999999, "1000.0 КБ"}, {1000000, "1.0 МБ"}, {3145728, "3.1 МБ"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(storageSize(c.bytes), QString::fromUtf8(c.text));
    }
}

TEST_F(ToolsAccountTest, ActionsAskOnlyWithASummaryAndNoOtherDialogAndClearingKeepsTheTeachersRecords)
{
    // Writes one message draft straight into the vault's document. It is the teacher's own record,
    // so it must be counted in the summary and still be there after the copies are cleared.
    ASSERT_TRUE(runTask(repo->vault()->update([](Json &doc) {
                    doc["messages"] = Json{{"forum:1911:1:0", {{"subject", "a"}, {"message", "b"}}}};
                })).isOk());
    TeacherStorageController storage(container, repo);
    // No summary yet: neither action asks.
    int asked = 0;
    // Both questions raise the same counter, so the checks below also catch an action that asks
    // the other action's question.
    QObject::connect(&storage, &TeacherStorageController::clearConfirmationRequested, [&asked] { ++asked; });
    QObject::connect(&storage, &TeacherStorageController::removeConfirmationRequested, [&asked] { ++asked; });
    // runTask waits for the action to end. That these calls return at all shows that, without a
    // summary, an action finishes at once and does not wait for an answer.
    runTask(storage.clearNow());
    runTask(storage.removeNow());
    EXPECT_EQ(asked, 0);

    runTask(storage.refreshNow());
    ASSERT_TRUE(storage.hasSummary());
    EXPECT_EQ(storage.draftsLine(), u"Черновики: 1"_s);
    // The action runs up to its question and stays suspended there until `answer` is called. It
    // therefore has to be started and held: runTask would wait for an answer that the following
    // lines have yet to give.
    StartedTask<void> clearing(storage.clearNow());
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(storage.dialogOpen());
    EXPECT_FALSE(storage.canAct());
    // While the question is open another press asks nothing.
    runTask(storage.removeNow());
    runTask(storage.clearNow());
    EXPECT_EQ(asked, 1);
    // A "no" ends the suspended action. The info line stays empty, so a refusal is not reported as
    // a clearing.
    storage.answer(false);
    clearing.result();
    EXPECT_FALSE(storage.dialogOpen());
    EXPECT_EQ(storage.info(), QString());

    StartedTask<void> confirmed(storage.clearNow());
    storage.answer(true);
    confirmed.result();
    // The summary is read again after a clearing, so the test waits for the new one before it
    // looks at the counts.
    kelmor::testing::runUntil([&storage] { return storage.hasSummary(); });
    EXPECT_EQ(storage.info(), TeacherStorageController::kCleared);
    EXPECT_EQ(storage.error(), QString());
    // The draft written at the start is still counted: clearing takes the downloaded copies and
    // leaves what the teacher wrote.
    EXPECT_EQ(storage.summary()->unsentDrafts, 1);
    EXPECT_EQ(storage.draftsLine(), u"Черновики: 1"_s);
}

TEST_F(ToolsAccountTest, RemovalClearsEveryProfilesFavouritesThenTheAccountAndLandsBelowTheWorkspace)
{
    attachNavigator();
    keepFavourites();
    TeacherStorageController *storage = openStorage();
    ASSERT_NE(storage, nullptr);
    // A guarded pointer, which Qt sets to null when the controller is destroyed. The plain
    // `storage` pointer must not be used once the removal has finished.
    QPointer<TeacherStorageController> alive(storage);
    StartedTask<void> removing(storage->removeNow());
    // Read while the removal waits for its answer: the line tells the teacher which records would
    // go with the account, and here there are none.
    EXPECT_EQ(storage->recordsLine(), u"Черновиков: 0. Ожидают отправки: 0. Журналов: 0."_s);
    storage->answer(true);
    removing.result();
    EXPECT_TRUE(repo->removed());
    EXPECT_TRUE(favouritesOf(testing::kTeacherPerson).empty());
    EXPECT_TRUE(favouritesOf(testing::kTeacherSecondPerson).empty());
    EXPECT_EQ(navigator->currentRoute(), u"below"_s);
    // Both the storage page and the workspace are gone. The workspace works on the account just
    // removed, so landing on it would leave a screen with nothing behind it.
    EXPECT_EQ(navigator->depth(), 1);
    // Objects taken off the stack may be deleted through the event loop, so pending events run
    // before the guarded pointer is read.
    drainEvents();
    EXPECT_FALSE(alive);
}

TEST_F(ToolsAccountTest, ARefusedRemovalKeepsTheFavouritesAndSaysWhy)
{
    attachNavigator();
    keepFavourites();
    TeacherStorageController *storage = openStorage();
    ASSERT_NE(storage, nullptr);
    // Starts the removal, says yes and waits for the end. Both refusals below thus come after the
    // teacher has agreed, and not from the dialog.
    const auto removeConfirmed = [storage] {
        StartedTask<void> removing(storage->removeNow());
        storage->answer(true);
        removing.result();
    };

    // The repository refuses while its maintenance runs: nothing of the account goes.
    repo->maintenance().setRunning(true);
    removeConfirmed();
    // The message is a fixed opening followed by the reason, and the reason is the repository's
    // own text, so the screen and the repository cannot give different explanations.
    EXPECT_EQ(storage->error(), TeacherStorageController::kRemoveFailed + OfflineTeacherRepository::removalBusyText());
    EXPECT_FALSE(repo->removed());
    // A successful removal clears these favourites, so a refusal by the repository has to leave
    // both profiles as they were: an account that stays must not lose part of its settings.
    EXPECT_EQ(favouritesOf(testing::kTeacherPerson), std::set<qint64>{testing::kTeacherCourse});
    EXPECT_EQ(favouritesOf(testing::kTeacherSecondPerson), std::set<qint64>{testing::kTeacherCourse});
    EXPECT_EQ(navigator->currentRoute(), routes::teacherStorage);
    EXPECT_FALSE(storage->busy());

    // The preferences cannot be written (a folder stands where the file goes): the
    // account stays.
    repo->maintenance().setRunning(false);
    const QString prefs = dir.filePath(u"prefs.json"_s);
    // The file must go first, because a folder cannot be made where a file stands. It exists by
    // now, since keepFavourites has written to it.
    ASSERT_TRUE(QFile::remove(prefs));
    // Creating "prefs.json/taken" turns prefs.json itself into a folder, so writing the file at
    // that path fails. With the maintenance flag already lowered, the preferences are the one
    // thing left to stop this removal.
    ASSERT_TRUE(QDir().mkpath(prefs + u"/taken"_s));
    removeConfirmed();
    EXPECT_EQ(storage->error(), TeacherStorageController::kRemoveFailed + TeacherStorageController::kSettingsFailed);
    // The settings are cleared before the account, so a failure there stops the removal while the
    // account is still whole.
    EXPECT_FALSE(repo->removed());
    EXPECT_EQ(navigator->currentRoute(), routes::teacherStorage);
}

TEST_F(ToolsAccountTest, TheStoragePageInEveryLookAsksByKeyboard)
{
    owned = std::make_unique<TeacherStorageController>(container, repo);
    TeacherStorageController &storage = *owned;
    // The summary is loaded before a page is shown, so the pages start with their actions enabled
    // and the Tab walk can reach the buttons.
    runTask(storage.refreshNow());
    // Each round replaces `harness` and with it the page before. After the loop the last page
    // shown remains, and the keyboard steps below work on that one.
    forEveryLookAndTextSize(container, [&](const Look &look, const QString &large) {
        harness = showPage(&storage, u"TeacherStorageScreen.qml"_s, look, scheduler);
        EXPECT_EQ(harness->find(u"storageCopies"_s)->isVisible(), true);
        keepScreenshot(harness->grabPainted(), u"teacher-storage"_s + large, look);
        // The call lists the controls that Tab cannot reach. Comparing with an empty list prints
        // their names on failure, where a plain true or false would not.
        EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), harness->root()), QStringList());
    });
    // The remove dialog: "Удалить" waits for the box, which Space ticks; Escape says no.
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->root(), u"teacher-remove-account"_s));
    QTest::keyClick(&harness->window(), Qt::Key_Space);
    drainEvents();
    ASSERT_TRUE(storage.dialogOpen());
    QQuickItem *confirm = harness->find(u"teacher-confirm-remove"_s);
    ASSERT_NE(confirm, nullptr);
    EXPECT_FALSE(confirm->isEnabled());
    EXPECT_EQ(harness->find(u"removeRecordsLine"_s)->property("text").toString(),
              u"Черновиков: 0. Ожидают отправки: 0. Журналов: 0."_s);
    // The button behind the dialog is disabled while the question is open, which matches canAct
    // being false in the controller.
    EXPECT_FALSE(harness->find(u"teacher-remove-account"_s)->isEnabled());
    QQuickItem *box = harness->find(u"removeRecords"_s);
    // The dialog opens with the keyboard on the box, so the next Space ticks it without a Tab
    // first.
    ASSERT_TRUE(box->hasActiveFocus());
    QTest::keyClick(&harness->window(), Qt::Key_Space);
    EXPECT_TRUE(confirm->isEnabled());
    // The screenshot waits until the dialog has fully opened, or it could catch the dialog
    // halfway.
    ASSERT_TRUE(harness->waitOpened(u"removeDialog"_s));
    keepScreenshot(harness->grabPainted(), u"teacher-storage-remove-dialog"_s, kLooks[3]);
    QTest::keyClick(&harness->window(), Qt::Key_Escape);
    ASSERT_TRUE(kelmor::testing::runUntil([&storage] { return !storage.dialogOpen(); }));
    EXPECT_FALSE(repo->removed());
    QQuickItem *remove = harness->find(u"teacher-remove-account"_s);
    EXPECT_TRUE(remove->isEnabled());
    // The keyboard is back on the button that opened the dialog, its ring showing.
    const auto holdsTheKeyboard = [this](QQuickItem *control) {
        // `visualFocus` is true for a Qt Quick control when the focus came by keyboard. Checking
        // the active item alone would pass even with the focus ring missing.
        return harness->window().activeFocusItem() == control && control->property("visualFocus").toBool();
    };
    EXPECT_TRUE(kelmor::testing::runUntil([&] { return holdsTheKeyboard(remove); })) << "the keyboard went nowhere";

    // The clear dialog by keyboard: Tab to its confirm button, Enter.
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->root(), u"teacher-clear-cache"_s));
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    ASSERT_TRUE(storage.dialogOpen());
    // The keyboard starts on Cancel, so a second Enter pressed by habit declines. Confirming takes
    // a deliberate Tab to the next button.
    ASSERT_TRUE(kelmor::testing::runUntil([this] { return harness->find(u"clearCancel"_s)->hasActiveFocus(); }));
    QTest::keyClick(&harness->window(), Qt::Key_Tab);
    ASSERT_TRUE(harness->find(u"teacher-confirm-clear"_s)->hasActiveFocus());
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    // The dialog closes before the clearing is done, so its state alone is not enough: the work
    // must have ended and the new summary must be there before the text is read.
    kelmor::testing::runUntil([&storage] { return !storage.dialogOpen() && !storage.busy() && storage.hasSummary(); });
    EXPECT_EQ(harness->find(u"storageInfo"_s)->property("text").toString(), TeacherStorageController::kCleared);
    // Disabled while the copies were cleared, the button that asked has the keyboard again.
    EXPECT_TRUE(kelmor::testing::runUntil([&] { return holdsTheKeyboard(harness->find(u"teacher-clear-cache"_s)); }))
        << "the keyboard went nowhere";
    harness.reset();
}

// --- The connection over the fakes ---

TEST_F(ToolsAccountTest, TheEosPasswordConnectsMoodleThroughTheRouteAndTheCoursesLoad)
{
    attachNavigator();
    std::optional<TeacherMoodleConnectOperations> operations = TeacherMoodleConnectController::operationsFor(repo);
    ASSERT_TRUE(operations);
    // The flow ends only when the connection screen does, so it is started and held while the test
    // fills in the page that the call has just pushed.
    StartedTask<bool> flow(TeacherMoodleConnectController::open(container, std::move(*operations)));
    ASSERT_EQ(navigator->currentRoute(), routes::teacherMoodleConnection);
    QQuickItem *page = QmlHarness::findInItemTree(appHarness->find(u"rootStack"_s), u"teacherMoodleConnectScreen"_s);
    ASSERT_NE(page, nullptr);
    auto *connect = qobject_cast<TeacherMoodleConnectController *>(page->property("controller").value<QObject *>());
    connect->setLogin(testing::kTeacherLogin);
    connect->setPassword(testing::kTeacherPassword);
    // Unlike passwordConnectNow this gives the test no task to wait for, as with a button press.
    // The end is seen through `flow`, which yields true once the account is connected.
    connect->passwordConnect();
    EXPECT_TRUE(flow.result());
    EXPECT_EQ(navigator->currentRoute(), routes::teacherWorkspace);
    EXPECT_TRUE(repo->moodleConnected());
    // A real read over the new connection: the flag alone would not show that the token obtained
    // works for requests.
    const auto courses = runTask(repo->courses());
    ASSERT_TRUE(courses.isOk()) << describe(courses.error());
    EXPECT_FALSE(courses.value().empty());
}

// --- Diagnostics over the account ---

TEST_F(ToolsAccountTest, TheReportNamesNoLoginNameTokenOrAddressAndAsksNothing)
{
    attachNavigator();
    auto clipboard = std::make_shared<kelmor::testing::FakeClipboard>();
    // The fake clipboard has to be in the container before the screen opens, so that the copy
    // lands in it and not in the system's clipboard.
    container.overrideWithValue(clipboardProvider, std::shared_ptr<Clipboard>(clipboard));
    // The counts are taken before the screen opens, so opening, refreshing, building the report
    // and copying it are all covered by the check that no request was sent.
    const std::size_t ardentaBefore = ardentaService.requestCount();
    const std::size_t moodleBefore = moodleService.requestCount();
    const std::optional<Navigator::Route> route = TeacherDiagnosticsController::open(container, repo, {});
    ASSERT_TRUE(route);
    auto *diagnostics = qobject_cast<TeacherDiagnosticsController *>(
        navigator->page(route->id)->property("controller").value<QObject *>());
    drainEvents();
    EXPECT_EQ(diagnostics->universityValue(), u"Вход сохранён"_s);
    EXPECT_EQ(diagnostics->moodleValue(), u"Вход в Moodle сохранён"_s);
    EXPECT_FALSE(diagnostics->connectShown());
    repo->setOffline(true);
    EXPECT_EQ(diagnostics->offlineValue(), u"Сохранённые данные используются автоматически"_s); // not captured yet
    // The screen shows a snapshot and not the live repository: going offline changes nothing on it
    // until refresh takes a new one.
    diagnostics->refresh();
    EXPECT_EQ(diagnostics->offlineValue(), u"Открыт режим без сети"_s);
    diagnostics->openReport();
    ASSERT_EQ(navigator->currentRoute(), routes::teacherDiagnosticReport);
    QQuickItem *copyButton = QmlHarness::findInItemTree(appHarness->find(u"rootStack"_s), u"reportCopy"_s);
    ASSERT_NE(copyButton, nullptr);
    QMetaObject::invokeMethod(copyButton, "clicked");
    drainEvents();
    ASSERT_EQ(clipboard->texts.size(), 1);
    // The text is taken from the clipboard and not from the controller, so the check covers
    // exactly what the teacher would paste into a message.
    const QString report = clipboard->texts.front();
    EXPECT_EQ(ardentaService.requestCount(), ardentaBefore);
    EXPECT_EQ(moodleService.requestCount(), moodleBefore);
    // Besides the login data the list holds the account's numbers, the loopback address and the
    // bare "http", so a link of whatever kind would also fail the test.
    const QStringList secrets = {testing::kTeacherLogin,
                                 testing::kTeacherPassword,
                                 repo->displayName(),
                                 QString::number(testing::kTeacherPerson),
                                 QString::number(testing::kTeacherMoodleUser),
                                 u"127.0.0"_s,
                                 QString::fromStdString(moodle->siteUrl()),
                                 u"http"_s,
                                 QString::fromStdString(moodle->tokenFor("teacher.petrov"))};
    for (const QString &secret : secrets) {
        SCOPED_TRACE(secret.toStdString());
        // An empty value would be found in whatever text is searched and fail the next check for
        // the wrong reason. This line shows that the value itself was missing.
        EXPECT_FALSE(secret.isEmpty());
        EXPECT_FALSE(report.contains(secret, Qt::CaseInsensitive));
    }
}

// ---------------------------------------------------------------------------------------
// The Moodle connection screen over scripted operations

struct ConnectScript {
    // The gates let a call through unless a test closes them, so a test that doesn't care about
    // timing can ignore them.
    kelmor::testing::Gate passwordGate;
    kelmor::testing::Gate tokenGate;
    std::optional<TeacherFailure> passwordFailure;
    std::optional<TeacherFailure> tokenFailure;
    QStringList logins;
    QStringList tokens;
    // The browser: its answer, held until `browserGate` opens.
    kelmor::testing::Gate browserGate;
    // The browser fails by default, so a test that wants another answer sets it before the held
    // call reads it.
    Result<QString, TeacherMoodleBrowserError> browser = Result<QString, TeacherMoodleBrowserError>::fail({});
    int opened = 0;
    int cancelled = 0;
};

// The parameters are taken by value because they must live in the coroutine while it is suspended;
// a reference could outlast what it refers to. The script is shared for the same reason.
QCoro::Task<TeacherResult<QString>> scriptedPassword(std::shared_ptr<ConnectScript> script, QString login)
{
    // The login is recorded before the gate, so a test can look at it while the call is still
    // held.
    script->logins.append(login);
    QCoro::Task<> passing = script->passwordGate.pass();
    co_await std::move(passing);
    if (script->passwordFailure)
        co_return TeacherResult<QString>::fail(*script->passwordFailure);
    co_return TeacherResult<QString>::ok(u"0123456789abcdef0123456789abcdef"_s);
}

QCoro::Task<TeacherResult<std::monostate>> scriptedToken(std::shared_ptr<ConnectScript> script, QString token)
{
    script->tokens.append(token);
    QCoro::Task<> passing = script->tokenGate.pass();
    co_await std::move(passing);
    // The failure is read after the gate, so a test may set it while the call is held, as the test
    // of the Back button does.
    if (script->tokenFailure)
        co_return TeacherResult<std::monostate>::fail(*script->tokenFailure);
    co_return TeacherResult<std::monostate>::ok();
}

QCoro::Task<Result<QString, TeacherMoodleBrowserError>> scriptedBrowser(std::shared_ptr<ConnectScript> script)
{
    ++script->opened;
    QCoro::Task<> passing = script->browserGate.pass();
    co_await std::move(passing);
    co_return script->browser;
}

QCoro::Task<> scriptedCancel(std::shared_ptr<ConnectScript> script)
{
    ++script->cancelled;
    co_return;
}

class MoodleConnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        container = kelmor::testing::makeContainer(
            {.scheduler = scheduler, .preferences = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s))});
    }
    // The page goes before the container is closed. Controllers that tests keep as local variables
    // are already destroyed by now, so a test that shows one must drop the page itself before it
    // ends.
    void TearDown() override
    {
        harness.reset();
        kelmor::testing::closeApplication(container);
    }

    TeacherMoodleConnectOperations operations(std::optional<QString> notice = std::nullopt) const
    {
        TeacherMoodleConnectOperations ops;
        // The functions capture the shared script and not the fixture, so a call that finishes
        // late still has its script.
        const std::shared_ptr<ConnectScript> s = script;
        ops.passwordToken = [s](QString login, QString) { return scriptedPassword(s, std::move(login)); };
        ops.connectToken = [s](QString token) { return scriptedToken(s, std::move(token)); };
        ops.notice = std::move(notice);
        return ops;
    }

    TeacherMoodleWebsite website() const
    {
        TeacherMoodleWebsite site;
        const std::shared_ptr<ConnectScript> s = script;
        const std::shared_ptr<Scheduler> clock = scheduler;
        // The attempt is a real one, running on the fake clock, so the check of the callback
        // address is the application's own. Just the browser around it is scripted.
        site.newAttempt = [clock]() -> TeacherResult<std::shared_ptr<TeacherMoodleSsoAttempt>> {
            TeacherResult<TeacherMoodleSsoAttempt> made =
                TeacherMoodleSsoAttempt::create(QUrl(u"https://moodle.example.ru"_s), clock);
            return TeacherResult<std::shared_ptr<TeacherMoodleSsoAttempt>>::ok(
                std::make_shared<TeacherMoodleSsoAttempt>(std::move(made).value()));
        };
        site.open = [s](QUrl, QString) { return scriptedBrowser(s); };
        site.cancel = [s]() { return scriptedCancel(s); };
        return site;
    }

    std::unique_ptr<TeacherMoodleConnectController> screen(std::optional<QString> notice = std::nullopt)
    {
        return std::make_unique<TeacherMoodleConnectController>(*container, operations(std::move(notice)), website());
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<kelmor::testing::FakeScheduler> scheduler = std::make_shared<kelmor::testing::FakeScheduler>();
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<ConnectScript> script = std::make_shared<ConnectScript>();
    std::unique_ptr<QmlHarness> harness;
};

TEST_F(MoodleConnectTest, ABlankLoginSendsNothingAndThePasswordGoesOnceATokenExists)
{
    auto connect = screen();
    // Blank means nothing but spaces: the login is not empty, yet it is refused before a call is
    // made.
    connect->setLogin(u"   "_s);
    connect->setPassword(u"secret"_s);
    runTask(connect->passwordConnectNow());
    EXPECT_EQ(connect->error(), TeacherMoodleConnectController::kBlank);
    EXPECT_TRUE(script->logins.isEmpty());

    connect->setLogin(u" petrov "_s);
    // Holding the second step stops the flow between its halves: the password has been exchanged
    // for a token, but the account is not yet confirmed.
    script->tokenGate.close();
    StartedTask<void> running(connect->passwordConnectNow());
    kelmor::testing::runUntil([this] { return script->tokenGate.arrivals() == 1; });
    EXPECT_EQ(script->logins, QStringList{u" petrov "_s}); // as typed
    EXPECT_TRUE(connect->busy());
    EXPECT_TRUE(connect->verifying());
    EXPECT_EQ(connect->error(), QString());
    // The password is dropped as soon as the token exists, before the check of the account ends,
    // so it is not kept for the length of that check.
    EXPECT_EQ(connect->password(), QString());
    script->tokenGate.open();
    running.result();
    EXPECT_TRUE(connect->connected());
    EXPECT_EQ(script->tokens, QStringList{u"0123456789abcdef0123456789abcdef"_s});
}

TEST_F(MoodleConnectTest, AFailureShowsAnApiFailuresOwnTextAndOtherwiseTheGeneralOne)
{
    const QString refused = u"Moodle не принял логин и пароль. Проверьте данные учётной записи ЭОС."_s;
    const QString otherAccount = u"В ЭОС выбран другой аккаунт. Войдите в прежний аккаунт; сохранённые данные не изменены."_s;
    // Two rules are crossed here. The text depends on the type of failure: an ApiFailure shows its
    // own, the others the general one. The password depends on the step: it stays when the
    // exchange fails, so the teacher can correct it, and is gone once a token was given.
    const struct {
        const char *name;
        std::optional<TeacherFailure> password;
        std::optional<TeacherFailure> token;
        QString error;
        bool passwordKept;
    } cases[] = {
        {"the password refused", ApiFailure(ApiFailureKind::unauthorized, refused), {}, refused, true},
        {"a local failure of the exchange", TeacherFailure::format(u"bad"_s), {}, TeacherMoodleConnectController::kGeneral,
         true},
        {"the token of another account", {}, ApiFailure(ApiFailureKind::contract, otherAccount), otherAccount, false},
        {"a local failure of the connection", {}, TeacherFailure::state(u"занято"_s),
         TeacherMoodleConnectController::kGeneral, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both failures are set in each round, including to "none", so nothing is carried over
        // from the case before.
        script->passwordFailure = c.password;
        script->tokenFailure = c.token;
        auto connect = screen();
        connect->setLogin(u"petrov"_s);
        connect->setPassword(u"secret"_s);
        runTask(connect->passwordConnectNow());
        EXPECT_EQ(connect->error(), c.error);
        EXPECT_FALSE(connect->busy());
        EXPECT_FALSE(connect->verifying());
        EXPECT_FALSE(connect->connected());
        EXPECT_EQ(connect->login(), u"petrov"_s);
        EXPECT_EQ(connect->password(), c.passwordKept ? u"secret"_s : QString());
    }
}

TEST_F(MoodleConnectTest, TheWebsiteWayEndsWithTheTextOfWhatTheBrowserAnswered)
{
    using Kind = TeacherMoodleBrowserError::Kind;
    using Answer = Result<QString, TeacherMoodleBrowserError>;
    const struct {
        const char *name;
        Answer answer;
        QString error;
    } cases[] = {
        {"cancelled in the browser", Answer::fail({Kind::platform, u"CANCELLED"_s, {}}),
         TeacherMoodleConnectController::kCancelled},
        {"no browser", Answer::fail({Kind::platform, u"NO_BROWSER"_s, {}}), TeacherMoodleConnectController::kNoBrowser},
        {"the time limit", Answer::fail({Kind::timeout, {}, {}}), TeacherMoodleConnectController::kTimedOut},
        {"no native side", Answer::fail({Kind::noHandler, {}, {}}), TeacherMoodleConnectController::kNoNativeSide},
        {"another platform code", Answer::fail({Kind::platform, u"DENIED"_s, {}}),
         TeacherMoodleConnectController::kWebsiteFailed},
        {"a callback the attempt refuses", Answer::ok(u"ru.kelmor.mobile.moodle://token=AAAA"_s),
         TeacherMoodleConnectController::kWebsiteFailed},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        script->browser = c.answer;
        script->cancelled = 0;
        auto connect = screen();
        runTask(connect->websiteConnectNow());
        EXPECT_EQ(connect->error(), c.error);
        EXPECT_FALSE(connect->busy());
        // The list is not emptied between the cases, so it stays empty only if none of the answers
        // so far led to a token being sent.
        EXPECT_TRUE(script->tokens.isEmpty());
        EXPECT_EQ(script->cancelled, 1); // the browser is closed after the attempt
    }

    // This desktop's own browser channel has no native side: the way ends at once.
    TeacherMoodleConnectController desktop(*container, operations(),
                                           TeacherMoodleConnectController::desktopWebsite(*container));
    runTask(desktop.websiteConnectNow());
    EXPECT_EQ(desktop.error(), TeacherMoodleConnectController::kNoNativeSide);
    EXPECT_FALSE(desktop.busy());
}

TEST_F(MoodleConnectTest, AfterACancelTheFirstAttemptsLateAnswerChangesNothing)
{
    auto connect = screen(u"Подключите электронные курсы."_s);
    script->browserGate.close();
    // The held answer is a failure with a text other than the one for a cancel. If the late answer
    // were let through, the error would visibly change.
    script->browser = Result<QString, TeacherMoodleBrowserError>::fail(
        {TeacherMoodleBrowserError::Kind::platform, u"NO_BROWSER"_s, {}});
    StartedTask<void> first(connect->websiteConnectNow());
    EXPECT_TRUE(connect->busy());
    // Waiting for the browser counts as busy but not as verifying. That difference is what allows
    // a cancel, and Back, at this stage.
    EXPECT_FALSE(connect->verifying());
    connect->cancel();
    // The cancel takes effect at once, although the browser's answer is still held behind the
    // gate.
    EXPECT_FALSE(connect->busy());
    EXPECT_EQ(connect->error(), TeacherMoodleConnectController::kCancelled);

    // The first attempt's answer comes late: nothing changes.
    script->browserGate.open();
    // The abandoned attempt still runs to its end. Waiting for it here makes sure that its answer
    // has been handled before the checks that follow.
    first.result();
    EXPECT_FALSE(connect->busy());
    EXPECT_EQ(connect->error(), TeacherMoodleConnectController::kCancelled);
    EXPECT_EQ(connect->notice(), u"Подключите электронные курсы."_s);
}

TEST_F(MoodleConnectTest, BackIsRefusedOnlyWhileTheAccountIsChecked)
{
    auto connect = screen(u"Подключите электронные курсы."_s);
    harness = showPage(connect.get(), u"TeacherMoodleConnectScreen.qml"_s, kLooks[0], scheduler);
    QQuickItem *page = harness->find(u"teacherMoodleConnectScreen"_s);
    ASSERT_NE(page, nullptr);
    QQuickItem *back = harness->find(u"backButton"_s);
    EXPECT_TRUE(page->property("canPop").toBool());

    script->browserGate.close();
    StartedTask<void> website(connect->websiteConnectNow());
    EXPECT_TRUE(page->property("canPop").toBool()); // waiting for the browser
    EXPECT_TRUE(harness->find(u"moodleCancel"_s)->isVisible());
    connect->cancel();
    script->browserGate.open();
    // The cancelled attempt is finished before the password way starts, so its late answer cannot
    // mix with the checks below.
    website.result();

    script->tokenGate.close();
    connect->setLogin(u"petrov"_s);
    connect->setPassword(u"secret"_s);
    StartedTask<void> checking(connect->passwordConnectNow());
    kelmor::testing::runUntil([this] { return script->tokenGate.arrivals() == 1; });
    // While the token is being checked the account may be about to change, so the page refuses to
    // be left and hides its Back button as well.
    EXPECT_FALSE(page->property("canPop").toBool());
    EXPECT_FALSE(back->isVisible());
    EXPECT_EQ(harness->find(u"moodleBusyText"_s)->property("text").toString(),
              u"Проверяем аккаунт и доступ к Moodle…"_s);
    EXPECT_TRUE(harness->find(u"moodleNotice"_s)->isVisible());
    EXPECT_EQ(harness->find(u"moodlePassword"_s)->property("text").toString(), QString());
    keepScreenshot(harness->grabPainted(), u"teacher-moodle-connect-verifying"_s);
    // Set while the call is held; it takes effect when the gate opens. A failed check must give
    // Back to the teacher again.
    script->tokenFailure = ApiFailure(ApiFailureKind::contract, u"Ответ не распознан."_s);
    script->tokenGate.open();
    checking.result();
    EXPECT_TRUE(page->property("canPop").toBool());
    EXPECT_TRUE(back->isVisible());
    EXPECT_EQ(harness->find(u"moodleError"_s)->property("text").toString(), u"Ответ не распознан."_s);
    // `connect` is a local variable and would be destroyed before TearDown drops the page, so the
    // page that points at it has to go here.
    harness.reset();
}

// ---------------------------------------------------------------------------------------
// The help screens over a scripted repository

// A version source that answers once the test lets it.
class HeldVersionSource final : public AppVersionSource {
public:
    QCoro::Task<AppVersionResult> read() override
    {
        QCoro::Task<> passing = gate.pass();
        co_await std::move(passing);
        co_return AppVersionResult::ok({u"2.3.1"_s, u"412"_s});
    }
    kelmor::testing::Gate gate;
};

class DiagnosticsScreenTest : public MoodleConnectTest {
protected:
    void SetUp() override
    {
        MoodleConnectTest::SetUp();
        // Closed before a screen is made, so the version stays unknown until a test opens the
        // gate.
        version->gate.close();
        container->overrideWithValue(appVersionSourceProvider, std::shared_ptr<AppVersionSource>(version));
        container->overrideWithValue(clipboardProvider, std::shared_ptr<Clipboard>(clipboard));
    }
    void TearDown() override
    {
        // A test may end with the version read still held. Opening the gate and running the events
        // lets that read finish while the container still exists.
        version->gate.open();
        drainEvents();
        MoodleConnectTest::TearDown();
    }

    std::shared_ptr<HeldVersionSource> version = std::make_shared<HeldVersionSource>();
    std::shared_ptr<kelmor::testing::FakeClipboard> clipboard = std::make_shared<kelmor::testing::FakeClipboard>();
    // The repository made from this script reflects its current values, so a test changes the
    // account's state by changing the script.
    std::shared_ptr<Script> repoScript = std::make_shared<Script>();
};

TEST_F(DiagnosticsScreenTest, TheCardsFollowTheRepositoryAndTheConnectButtonNeedsAnAction)
{
    const auto action = []() -> QCoro::Task<bool> { co_return true; };
    const struct {
        const char *name;
        bool demo;
        bool moodle;
        bool withAction;
        QString moodleValue;
        bool connectShown;
    } cases[] = {
        {"connected", false, true, true, u"Вход в Moodle сохранён"_s, false},
        {"not connected, with the flow", false, false, true, u"Moodle не подключён"_s, true},
        {"not connected, without the flow", false, false, false, u"Moodle не подключён"_s, false},
        {"the demonstration", true, false, false, u"Нет ошибки подключения"_s, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        repoScript->demo = c.demo;
        repoScript->moodle = c.moodle;
        // A new screen is made after the script is set, because the values shown come from a
        // snapshot of the repository.
        TeacherDiagnosticsController screen(*container, std::make_shared<ScriptedTeacherRepository>(repoScript),
                                            c.withAction ? TeacherDiagnosticsController::ConnectAction(action)
                                                         : TeacherDiagnosticsController::ConnectAction());
        EXPECT_EQ(screen.demo(), c.demo);
        EXPECT_EQ(screen.moodleValue(), c.moodleValue);
        // The button needs two things: Moodle not connected and an action to run. The second and
        // third cases differ in the action alone.
        EXPECT_EQ(screen.connectShown(), c.connectShown);
        EXPECT_EQ(screen.universityValue(), u"Нет сведений о входе"_s);
        EXPECT_EQ(screen.offlineValue(), u"Сохранённые данные используются автоматически"_s);
        EXPECT_FALSE(screen.storageWarning());
    }

}

TEST_F(DiagnosticsScreenTest, AFailedConnectSaysSoAndTheSnapshotIsTakenAgain)
{
    repoScript->moodle = false;
    const std::shared_ptr<Script> s = repoScript;
    int runs = 0;
    // The first run returns false and leaves the account unconnected; the second sets the flag and
    // returns true. The change is made in the script and the screen is not told of it, so the new
    // card text can come only from another snapshot.
    TeacherDiagnosticsController screen(*container, std::make_shared<ScriptedTeacherRepository>(repoScript),
                                        [&runs, s]() -> QCoro::Task<bool> {
                                            ++runs;
                                            s->moodle = runs > 1; // the second flow connects
                                            // The value is passed as a parameter because a
                                            // coroutine copies its parameters into its own frame.
                                            // A captured value would go with the temporary lambda,
                                            // before the task is awaited.
                                            return [](bool ok) -> QCoro::Task<bool> { co_return ok; }(runs > 1);
                                        });
    runTask(screen.connectMoodleNow());
    EXPECT_EQ(screen.message(), TeacherDiagnosticsController::kConnectFailed);
    EXPECT_FALSE(screen.busy());
    EXPECT_TRUE(screen.connectShown());

    runTask(screen.connectMoodleNow());
    // A successful run also removes the failure text left by the first one.
    EXPECT_EQ(screen.message(), QString());
    EXPECT_EQ(screen.moodleValue(), u"Вход в Moodle сохранён"_s);
    EXPECT_FALSE(screen.connectShown());
}

TEST_F(DiagnosticsScreenTest, AReportOpenedBeforeTheVersionCameSaysItIsUnknownAndADoublePressCopiesOnce)
{
    TeacherDiagnosticsController screen(*container, std::make_shared<ScriptedTeacherRepository>(repoScript), {});
    // Events are run on purpose before the text is read: the version is missing because its source
    // is held, and not because the loop had no chance to deliver it.
    drainEvents();
    const QString early = screen.snapshot().reportText();
    EXPECT_TRUE(early.contains(u"Версия: неизвестна; сборка: неизвестен"_s)) << early.toStdString();
    version->gate.open();
    drainEvents();
    EXPECT_TRUE(screen.snapshot().reportText().contains(u"Версия: 2.3.1; сборка: 412"_s));

    // The report gets finished text and not the screen, so the version that came in the meantime
    // does not change it. What was shown is what is copied.
    TeacherDiagnosticReportController report(*container, early);
    report.copy();
    // The first copy finishes only when events run, so this press comes while it is under way and
    // is ignored.
    report.copy();
    EXPECT_TRUE(report.copying());
    drainEvents();
    EXPECT_EQ(clipboard->texts, QStringList{early});
    EXPECT_EQ(report.message(), TeacherDiagnosticReportController::kCopied);
    EXPECT_FALSE(report.copying());

    clipboard->unwritable = true;
    report.copy();
    drainEvents();
    EXPECT_EQ(report.message(), TeacherDiagnosticReportController::kCopyFailed);
    // The failed write added nothing; the single entry is the one from the first copy.
    EXPECT_EQ(clipboard->texts.size(), 1);
}

// ---------------------------------------------------------------------------------------
// The pages in every look, walked by Tab

TEST_F(DiagnosticsScreenTest, TheHelpReportAndConnectionPagesInEveryLook)
{
    repoScript->moodle = false;
    TeacherDiagnosticsController help(*container, std::make_shared<ScriptedTeacherRepository>(repoScript),
                                      []() -> QCoro::Task<bool> { co_return true; });
    // The version is delivered before the report is built, so the pictures show a report with a
    // known version.
    version->gate.open();
    drainEvents();
    TeacherDiagnosticReportController report(*container, help.snapshot().reportText());
    auto connect = screen(u"Подключите электронные курсы в приложении."_s);
    // The order matters at the end: the connection page comes last, so it is the one still shown
    // when the steps after the loop look for its items.
    const struct {
        QObject *controller;
        const char *page;
        const char *shot;
    } pages[] = {
        {&help, "TeacherDiagnosticsScreen.qml", "teacher-diagnostics"},
        {&report, "TeacherDiagnosticReportScreen.qml", "teacher-diagnostic-report"},
        {connect.get(), "TeacherMoodleConnectScreen.qml", "teacher-moodle-connect"},
    };
    for (const auto &p : pages) {
        SCOPED_TRACE(p.page);
        forEveryLookAndTextSize(*container, [&](const Look &look, const QString &large) {
            harness = showPage(p.controller, QString::fromLatin1(p.page), look, scheduler);
            keepScreenshot(harness->grabPainted(), QString::fromLatin1(p.shot) + large, look);
            EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), harness->root()), QStringList());
        });
    }
    // The way through the website starts folded away: the item exists but is hidden until the row
    // above it is opened.
    EXPECT_TRUE(harness->find(u"moodleWebsite"_s) && !harness->find(u"moodleWebsite"_s)->isVisible());
    // Enter on the row opens the other way.
    ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->root(), u"moodleOtherWay"_s));
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    EXPECT_TRUE(harness->find(u"moodleWebsite"_s)->isVisible());
    keepScreenshot(harness->grabPainted(), u"teacher-moodle-connect-website"_s, kLooks[3]);
    // The three controllers are local variables, so the page has to go before they do.
    harness.reset();
}

} // namespace
} // namespace kelmor::teacher::test
