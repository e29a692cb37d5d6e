// The offline status row and the offline screen over the offline repository against the
// fake Moodle site's attendance plug-in on loopback, and the teacher pages in every look.

#include "teacher_app/presentation/kit/teacher_pending_list.h"
#include "teacher_app/presentation/kit/teacher_theme.h"
#include "teacher_app/presentation/kit/teacher_version.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"

#include "core/attendance/attendance_models.h"
#include "core/config/preferences.h"
#include "core/time/qml_one_shot.h"
#include "sandbox/services/moodle_attendance.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_live_test_support.h"
#include "teacher_offline_test_support.h"

#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;
using sandbox::MoodleAttendance;

// Each row pins one rule, and rows with several flags set pin which rule wins. A sign-in to renew
// takes the title over a running sync, waiting changes take the second line over the saved time,
// and a failed item turns the icon to info even when the network is down.
TEST(TeacherOfflineRowTest, TheRowSaysWhatTheRepositorySaysInTheFirstRuleThatHolds)
{
    const QString automatic = u"Сохранение и отправка — автоматически"_s;
    const QString offline = u"Без связи · работаем с сохранёнными данными"_s;
    // Single-digit day, month, hour and minute, so the row has to pad each of them: 5 March 8:07
    // reads "05.03 08:07".
    const DateTime saved = DateTime::local(2025, 3, 5, 8, 7);
    using Icon = TeacherOfflineRow::Icon;
    // Flags a row leaves out keep their defaults, and the first row fixes what those mean: online,
    // with nothing waiting. The counts 3 and 1 check the Russian plural forms, "3 изменения" and
    // "1 изменение".
    const struct {
        const char *name;
        TeacherOfflineFlags flags;
        TeacherOfflineRow row;
    } cases[] = {
        {"online, nothing waits", {}, {automatic, Icon::cloudDone, {}}},
        {"a storage warning with an empty queue",
         {.storageWarning = u"Не удалось сохранить данные для работы без связи."_s},
         {u"Не удалось сохранить данные для работы без связи."_s, Icon::info, {}}},
        {"three writes online", {.pendingCount = 3},
         {automatic, Icon::cloudDone, u"Ожидают отправки: 3 изменения"_s}},
        {"three writes offline with a saved time",
         {.networkAvailable = false, .savedAt = saved, .pendingCount = 3},
         {offline, Icon::offlineBolt, u"Ожидают отправки: 3 изменения"_s}},
        {"offline with a saved time", {.networkAvailable = false, .savedAt = saved},
         {offline, Icon::offlineBolt, u"Данные от 05.03 08:07"_s}},
        {"offline, nothing saved", {.networkAvailable = false}, {offline, Icon::offlineBolt, {}}},
        {"a sign-in to renew while syncing", {.needsLogin = true, .syncing = true},
         {u"Нужно обновить вход. Данные на компьютере доступны"_s, Icon::cloudDone, {}}},
        {"syncing", {.syncing = true}, {u"Отправляем отметки…"_s, Icon::cloudDone, {}}},
        {"saving for offline use", {.maintaining = true},
         {u"Сохраняем данные для работы без связи…"_s, Icon::cloudDone, {}}},
        {"a queued item failed, offline", {.networkAvailable = false, .pendingCount = 1, .pendingError = true},
         {offline, Icon::info, u"Ожидают отправки: 1 изменение"_s}},
    };
    // The trace puts the row's name into a failure, and EXPECT lets the remaining rows run after
    // one has failed.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(offlineRowOf(c.flags), c.row);
    }
}

// Checked at both levels: the controller reports that it is not shown, and the loaded QML row is
// invisible with an implicit height of 0, so no empty strip is left where it would stand.
TEST(TeacherOfflineRowTest, ADemoRepositoryTakesNoSpace)
{
    // The order of the locals matters: the harness is created last and so destroyed first, which
    // means the QML row never outlives the banner it is bound to, nor the banner its container.
    state::ProviderContainer container;
    auto script = std::make_shared<Script>();
    script->demo = true;
    TeacherOfflineBannerController banner(container, std::make_shared<ScriptedTeacherRepository>(script));
    EXPECT_FALSE(banner.shown());
    banner.open(); // nothing to open

    QmlHarness harness;
    QQuickItem *row = harness.load(u"TeacherOfflineBanner.qml"_s,
                                   {{u"controller"_s, QVariant::fromValue<QObject *>(&banner)}});
    ASSERT_NE(row, nullptr) << harness.errors().toStdString();
    EXPECT_FALSE(row->isVisible());
    EXPECT_EQ(row->implicitHeight(), 0);
}

// Builds the parameter list for a queue call. Pairs are appended in the order given, with no check
// for repeated names.
AttendanceParams screenParams(std::initializer_list<std::pair<const char *, QString>> list)
{
    AttendanceParams params;
    for (const auto &[name, value] : list)
        params.emplace_back(QString::fromUtf8(name), value);
    return params;
}

// Signs a teacher in to the fake site and puts the offline repository on top of that live session.
// Tests queue writes through the repository, change marks behind its back through the plug-in, and
// watch the result in the controllers and in the QML page held by the harness.
class TeacherOfflineScreenTest : public LiveTeacherTest {
protected:
    // The base class goes first because it provides the site the plug-in is installed on. A failed
    // ASSERT here ends the set-up, and GoogleTest then skips the test body but still runs
    // TearDown.
    void SetUp() override
    {
        LiveTeacherTest::SetUp();
        plugin = MoodleAttendance::install(*moodle);
        // The store and the preferences are put into the container before the repository is
        // connected, because the repository is handed that container and has to find the test's
        // versions in it.
        container.overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(memory));
        installSharedPrefs(container, kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s)));
        // The sign-in runs on the live repository while this method still owns it. The connect
        // step below takes it over by move, so `live` must not be used after that.
        auto live = repository();
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        ASSERT_TRUE(profiles.isOk());
        const auto opened = runTask(OfflineTeacherRepository::connected({&container, dependencies()}, std::move(live),
                                                                        profiles.value(), testing::kTeacherLogin));
        ASSERT_TRUE(opened.isOk()) << describe(opened.error());
        repo = opened.value();
        appearance = container.read(teacherAppearanceProvider);
        runTask(appearance->setAdvancedTools(true));
    }

    // The window goes before the base class takes down its part. Resetting a harness that a test
    // has already dropped does nothing.
    void TearDown() override
    {
        harness.reset();
        LiveTeacherTest::TearDown();
    }

    // A session opened on the site and two marks queued for it while offline.
    qint64 queueTwoMarks()
    {
        const QString course = QString::number(MoodleAttendance::kCourse);
        // This call runs while the repository is still online, because the marks need the session
        // id that the site answers with.
        const auto opened = runTask(repo->attendanceQueue().route(
            u"local_kelmor_open_session"_s,
            screenParams({{"courseid", course}, {"title", u"Практика"_s}, {"requestid", u"s1"_s},
                          {"duration", u"300"_s}, {"groupid", QString::number(MoodleAttendance::kFirstGroup)}})));
        // An ASSERT can't be used in a function that returns a value, so a failure is recorded
        // here and the id falls back to 0.
        EXPECT_TRUE(opened.isOk());
        const qint64 session = opened.isOk() ? opened.value()["id"].get<qint64>() : 0;
        repo->setOffline(true);
        // The order fixes the list positions the tests rely on: student 5120, with a note, is item
        // 0, and student 5121, without one, is item 1.
        queueMark(session, 5120, "absent", "болел");
        queueMark(session, 5121, "present");
        return session;
    }

    // Queues one mark without sending it. It forces offline mode itself, so it can also be called
    // after a sync has switched that mode off.
    void queueMark(qint64 session, qint64 user, const char *status, const char *note = "")
    {
        repo->setOffline(true);
        // The mark goes in with revision 0. The conflict test changes the same marks on the site
        // before syncing and expects them to come back as conflicts.
        const auto queued = runTask(repo->attendanceQueue().route(
            u"local_kelmor_set_mark"_s,
            screenParams({{"sessionid", QString::number(session)}, {"userid", QString::number(user)},
                          {"status", QString::fromUtf8(status)}, {"revision", u"0"_s},
                          {"note", QString::fromUtf8(note)}})));
        EXPECT_TRUE(queued.isOk());
    }

    // An index past the end gives an empty map, so its fields read as empty strings instead of
    // crashing. An expected empty string therefore proves something only once the item is known to
    // exist.
    QVariantMap itemAt(const TeacherOfflineController &screen, int index) const
    {
        return screen.items().value(index).toMap();
    }

    // Loads the offline page in a fresh window of the look's size. Any earlier harness is
    // destroyed here, so item pointers taken from it are no longer valid.
    QQuickItem *showScreen(TeacherOfflineController &screen, const Look &look)
    {
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        // Set before the page is loaded, so that the page has the test's scheduler from the start.
        setQmlScheduler(harness->engine(), scheduler);
        // The host page gets the real screen by file name together with the controller and the
        // look. The path is built from the source directory, so it does not depend on where the
        // test is started.
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(&screen)},
             {u"page"_s, u"TeacherOfflineScreen.qml"_s},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        // On a load error the QML messages go into the failure and the null root is returned to
        // the caller.
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        harness->reduceMotion();
        return root;
    }

    // Members are destroyed in reverse order, so the folder holding the preferences file is the
    // last to go, after the container and the repository that work with it.
    kelmor::testing::TempAppDir dir;
    std::shared_ptr<MoodleAttendance> plugin;
    std::shared_ptr<InMemorySecureStore> memory = std::make_shared<InMemorySecureStore>();
    // Declared before the repository, which is given a pointer to it, and so destroyed after it.
    state::ProviderContainer container;
    OfflineTeacherRepository::Pointer repo;
    std::shared_ptr<TeacherAppearance> appearance;
    // Created by the test that needs a window. As a member it would outlive the controllers local
    // to a test, so tests drop it themselves at their end.
    std::unique_ptr<QmlHarness> harness;
};

// Both queued marks are changed on the site before the sync, so both come back as conflicts. One
// is settled in favour of the teacher and the other in favour of the server, and a second sync
// shows what each choice leaves on the site.
TEST_F(TeacherOfflineScreenTest, AConflictShowsOnTheScreenAndIsSettledEitherWay)
{
    const qint64 session = queueTwoMarks();
    TeacherOfflineController screen(container, repo);
    TeacherOfflineBannerController banner(container, repo);
    EXPECT_EQ(screen.heading(), u"Работа с данными на компьютере"_s);
    EXPECT_EQ(banner.subtitle(), u"Ожидают отправки: 2 изменения"_s);
    EXPECT_EQ(itemAt(screen, 0).value(u"description"_s).toString(),
              QString(u"Студент 5120: "_s + labelOf(AttendanceStatus::absent)));
    EXPECT_EQ(itemAt(screen, 0).value(u"note"_s).toString(), u"Причина: болел"_s);
    EXPECT_EQ(itemAt(screen, 1).value(u"note"_s).toString(), QString()) << "a mark without a note has no reason line";

    // Both marks must change before the sync, while the teacher's versions are still only in the
    // queue.
    plugin->changeMark(session, 5120, "excused", "справка");
    plugin->changeMark(session, 5121, "excused", "справка");
    // The sync also ends the forced offline mode left on by the queueing. Conflicting marks are
    // neither sent nor dropped, so the count stays at 2.
    runTask(screen.syncNow());
    EXPECT_FALSE(repo->offline());
    ASSERT_EQ(screen.pendingCount(), 2);
    // The server's mark is on the first line and its note on the second.
    const QString conflict = u"На сервере: "_s + labelOf(AttendanceStatus::excused) + u"\nсправка"_s;
    EXPECT_EQ(itemAt(screen, 0).value(u"conflict"_s).toString(), conflict);
    EXPECT_EQ(itemAt(screen, 1).value(u"conflict"_s).toString(), conflict);
    kelmor::testing::drainEvents(); // the repository tells its listeners on the next turn
    EXPECT_EQ(banner.icon(), u"info"_s) << "an item carries an error";

    // The screen shows the cards with their choices, in every look.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        showScreen(screen, look);
        // The object name ends in the item's index, so this is the choice on the first card.
        QQuickItem *mine = harness->find(u"keepMine0"_s);
        ASSERT_NE(mine, nullptr);
        EXPECT_TRUE(mine->isVisible());
        EXPECT_TRUE(mine->isEnabled());
        keepScreenshot(harness->grabPainted(), u"teacher-offline-conflict"_s, look);
    }

    // Both keys are read before anything is settled, because settling changes the list and an
    // index could then point to another item.
    const QString mineKey = itemAt(screen, 0).value(u"key"_s).toString();
    const QString theirsKey = itemAt(screen, 1).value(u"key"_s).toString();
    runTask(screen.resolveNow(mineKey, true));
    runTask(screen.resolveNow(theirsKey, false));
    ASSERT_EQ(screen.pendingCount(), 1) << "keeping the server's mark drops the item";
    // The item that is left is the teacher's own mark. It has lost its conflict and error and
    // waits as an ordinary queued change.
    EXPECT_EQ(itemAt(screen, 0).value(u"conflict"_s).toString(), QString());
    EXPECT_EQ(itemAt(screen, 0).value(u"error"_s).toString(), QString());
    EXPECT_EQ(screen.message(), QString());

    // Settling a conflict only changes the queue, as the count of 1 above shows. It takes another
    // sync to send the teacher's mark.
    runTask(screen.syncNow());
    EXPECT_EQ(screen.pendingCount(), 0);
    const Json stored = plugin->session(session);
    EXPECT_EQ(stored["entries"][0]["status"], "absent") << "mine went over the server's";
    EXPECT_EQ(stored["entries"][1]["status"], "excused") << "the server's stayed";
    kelmor::testing::drainEvents();
    EXPECT_EQ(banner.title(), u"Сохранение и отправка — автоматически"_s);
    EXPECT_EQ(banner.subtitle(), QString());
    harness.reset(); // before the controllers it shows
}

// Presses the sync button from the keyboard twice, first with the site running and then with it
// stopped, while the message from an earlier failed choice stays on the screen.
TEST_F(TeacherOfflineScreenTest, TheSyncButtonTurnsForcedOfflineOffFirstAndAFailureMessageStays)
{
    const qint64 session = queueTwoMarks();
    TeacherOfflineController screen(container, repo);
    showScreen(screen, kLooks[0]);
    EXPECT_TRUE(harness->find(u"offlineSwitch"_s)->isVisible());

    // A settling choice on an item without a conflict fails: the message shows.
    runTask(screen.resolveNow(itemAt(screen, 0).value(u"key"_s).toString(), true));
    EXPECT_EQ(screen.message(), TeacherOfflineController::kFailed);
    EXPECT_EQ(screen.pendingCount(), 2) << "the queue stays";

    // The running site has to come first, because the second round stops it for good.
    for (const bool stopped : {false, true}) {
        SCOPED_TRACE(stopped ? "the site stopped" : "the site running");
        if (stopped) {
            // The first round has sent marks, so a new one is queued to make sure that something
            // is waiting when the sync fails.
            queueMark(session, 5122, "late");
            moodleService.stop();
        }
        // Read after the extra mark is queued, so that the mark counts towards what must be kept.
        const int before = screen.pendingCount();
        // Set again in each round because a sync switches it off, and the check after the key
        // press needs to see it go from on to off.
        repo->setOffline(true);
        // Reaching the button by Tab and pressing Return also proves that it works without a
        // mouse.
        ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->root(), u"offlineSync"_s));
        QTest::keyClick(&harness->window(), Qt::Key_Return);
        EXPECT_FALSE(repo->offline()) << "the forced mode goes off before the sync";
        // The sync goes on after the key press returns, so the count is compared only once it has
        // ended and the pending events have been delivered.
        ASSERT_TRUE(kelmor::testing::runUntil([&] { return !repo->syncing(); }));
        kelmor::testing::drainEvents();
        if (stopped)
            EXPECT_EQ(screen.pendingCount(), before) << "nothing is lost";
        else
            EXPECT_LT(screen.pendingCount(), before);
        EXPECT_EQ(screen.message(), TeacherOfflineController::kFailed) << "a later success leaves the message";
    }
    EXPECT_EQ(harness->find(u"offlineMessage"_s)->property("text").toString(), TeacherOfflineController::kFailed);
    harness.reset();
}

// Runs each look at normal and at large text size. Each round walks the gallery and the offline
// screen by Tab and works both sheets from the keyboard; a last part enlarges the system text.
TEST_F(TeacherOfflineScreenTest, TheGalleryAndTheOfflineScreenInEveryLookAndInLargeTextAreWalkedByTab)
{
    TeacherLesson lesson;
    lesson.title = u"Алгоритмы и структуры данных"_s;
    lesson.date = DateTime::local(2025, 3, 5, 8, 30);
    lesson.time = u"08:30 - 10:00"_s;
    lesson.room = u"Ауд. 301"_s;
    lesson.kind = u"Лекция · подгруппа 1"_s;
    const TeacherCourse course{12, u"Алгоритмы и структуры данных"_s, u"АиСД-2025"_s};
    using List = TeacherResult<std::vector<TeacherCourse>>;
    // Wraps a ready answer in a task, so the list goes through its normal loading path without a
    // site.
    const auto listOf = [](List answer) {
        // The answer is passed to the coroutine as a parameter, not captured. Parameters are kept
        // in the coroutine's own frame, while captures would sit in the temporary lambda, which is
        // gone after this statement even if the coroutine is still suspended.
        return TeacherPendingList::of<TeacherCourse>(
            async::SharedTask<List>::start([](List a) -> QCoro::Task<List> { co_return a; }(std::move(answer))),
            [](const TeacherCourse &c) { return QVariant(courseView(c)); });
    };
    // One list for each way loading can end: with items, with a failure and with nothing. The page
    // gets plain pointers to them, so they have to outlive its window.
    const std::unique_ptr<TeacherPendingList> items(listOf(List::ok({course})));
    const std::unique_ptr<TeacherPendingList> failed(
        listOf(List::fail(ApiFailure(ApiFailureKind::network, u"Нет соединения с сервером."_s))));
    const std::unique_ptr<TeacherPendingList> empty(listOf(List::ok({})));
    TeacherOfflineBannerController banner(container, repo);
    TeacherVersionController version(container);
    TeacherOfflineController screen(container, repo);

    const auto showGallery = [&](const Look &look) -> QQuickItem * {
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        setQmlScheduler(harness->engine(), scheduler);
        QQuickItem *root = harness->load(
                QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/teacher_app/qml/TeacherGallery.qml")).toString(),
                {{u"appearance"_s, QVariant::fromValue<QObject *>(appearance.get())},
                 {u"lesson"_s, lessonView(lesson)},
                 {u"course"_s, courseView(course)},
                 {u"pendingItems"_s, QVariant::fromValue<QObject *>(items.get())},
                 {u"pendingFailed"_s, QVariant::fromValue<QObject *>(failed.get())},
                 {u"pendingEmpty"_s, QVariant::fromValue<QObject *>(empty.get())},
                 {u"banner"_s, QVariant::fromValue<QObject *>(&banner)},
                 {u"version"_s, QVariant::fromValue<QObject *>(&version)},
                 {u"dark"_s, look.dark},
                 {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        harness->reduceMotion();
        return root;
    };

    for (const bool large : {false, true}) {
        // Set before the page is loaded, so it is drawn in this size from the start.
        runTask(appearance->setLargeText(large));
        for (const Look &look : kLooks) {
            const QString suffix = large ? u"-large"_s : QString();
            SCOPED_TRACE(std::string(look.name) + suffix.toStdString());
            QQuickItem *root = showGallery(look);
            ASSERT_NE(root, nullptr);
            // The same colour is expected in every look, the dark and terminal ones included.
            EXPECT_EQ(harness->find(u"teacherBackground"_s)->property("color").value<QColor>(), TeacherTheme::background())
                << "the teacher look stays light";
            // The limit itself counts as narrow: a window 480 wide gets the narrow row, one of 481
            // the wide row.
            EXPECT_EQ(harness->find(u"galleryLessonRow"_s)->property("wide").toBool(), look.width > 480);
            keepScreenshot(harness->grabPainted(), u"teacher-gallery"_s + suffix, look);
            // Further down: the loading list's three states, the text preference, the buttons.
            QQuickItem *list = harness->find(u"galleryList"_s);
            // Scrolls the list to the position of the first loading list for the second picture.
            // It is put back to 0 before the Tab walk.
            list->setProperty("contentY", harness->find(u"galleryPendingItems"_s)->y());
            keepScreenshot(harness->grabPainted(), u"teacher-gallery-lists"_s + suffix, look);
            list->setProperty("contentY", 0);
            // The walk returns the items Tab could not reach, so an empty list is the pass.
            EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), root), QStringList());

            // The sheets by keyboard: the text size (Space flips the switch it opens on,
            // Tab and Enter reach "Готово") and the section chooser (arrows and Enter).
            const auto opened = [&](const char *name) {
                return kelmor::testing::runUntil([&] { return root->property(name).toBool(); });
            };
            QMetaObject::invokeMethod(root, "openTextSheet");
            ASSERT_TRUE(opened("textSheetOpened"));
            keepScreenshot(harness->grabPainted(), u"teacher-text-sheet"_s + suffix, look);
            QTest::keyClick(&harness->window(), Qt::Key_Space);
            // The switch must end up opposite to this round's value: in the normal round large
            // text goes on, in the large round it goes off.
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return appearance->largeText() != large; }));
            // The walk covers the window's whole content, not just the gallery root, so it can
            // also reach items placed beside the root.
            ASSERT_TRUE(kelmor::testing::tabTo(harness->window(), harness->window().contentItem(), u"teacherTextDone"_s));
            QTest::keyClick(&harness->window(), Qt::Key_Return);
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return !root->property("textSheetOpened").toBool(); }));
            // Undoes the flip made by Space. Without this the next look would be drawn in the
            // other text size and saved under the wrong suffix.
            runTask(appearance->setLargeText(large));

            QMetaObject::invokeMethod(root, "openChooser");
            ASSERT_TRUE(opened("chooserOpened"));
            keepScreenshot(harness->grabPainted(), u"teacher-nav-chooser"_s + suffix, look);
            QTest::keyClick(&harness->window(), Qt::Key_Down);
            QTest::keyClick(&harness->window(), Qt::Key_Down);
            QTest::keyClick(&harness->window(), Qt::Key_Return);
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return !root->property("chooserOpened").toBool(); }));
            EXPECT_EQ(root->property("section").toInt(), 2);
            // Opened a second time so that Escape is tried with section 2 already chosen, which
            // makes an unwanted change visible.
            QMetaObject::invokeMethod(root, "openChooser");
            ASSERT_TRUE(opened("chooserOpened"));
            QTest::keyClick(&harness->window(), Qt::Key_Escape);
            ASSERT_TRUE(kelmor::testing::runUntil([&] { return !root->property("chooserOpened").toBool(); }));
            EXPECT_EQ(root->property("section").toInt(), 2) << "Escape changes nothing";
            root->setProperty("section", 1);

            // The offline screen.
            showScreen(screen, look);
            keepScreenshot(harness->grabPainted(), u"teacher-offline"_s + suffix, look);
            EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), harness->root()), QStringList());
        }
    }

    // Text the system makes 1.6 times larger: the section bar turns into one button that
    // opens the chooser; Escape closes it and changes nothing.
    QQuickItem *root = showGallery(kLooks[0]);
    // The large text preference is still on from the last round, so the scale below is applied on
    // top of it.
    ASSERT_NE(root, nullptr);
    // This is the theme instance that the loaded page itself uses in this engine, so a change to
    // it reaches the page. An unregistered type would give null and stop the test here.
    auto *theme = harness->engine().singletonInstance<TeacherTheme *>(qmlTypeId("Kelmor", 1, 0, "TeacherTheme"));
    ASSERT_NE(theme, nullptr);
    // Changed after loading, so the bar has to switch to its compact form while it is on the
    // screen.
    theme->setTextScale(1.6);
    QQuickItem *menu = harness->find(u"teacher-nav-menu"_s);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // The ordinary section button is still in the tree and only hidden, which is why it can be
    // found and asked.
    EXPECT_EQ(harness->find(u"teacherNav0"_s)->isVisible(), false);
    keepScreenshot(harness->grabPainted(), u"teacher-gallery-compact-bar"_s, kLooks[0]);
    EXPECT_TRUE(kelmor::testing::tabTo(harness->window(), root, u"teacher-nav-menu"_s));
    // The lists and controllers above are locals and go when the test returns, so the window bound
    // to them has to go first.
    harness.reset();
}

} // namespace
} // namespace kelmor::teacher::test
