// The attendance session screen: its rules, the demonstration from opening a session to the
// saved journal through the page, the periodic refresh, and the open and the local journal
// against the fake Moodle site's attendance plug-in on loopback.

#include "teacher_app/presentation/attendance/teacher_attendance_controller.h"

#include "core/attendance/attendance_csv.h"
#include "core/attendance/attendance_invitation.h"
#include "core/attendance/file_save_dialog.h"
#include "core/config/preferences.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/navigator.h"
#include "core/navigation/section_registry.h"
#include "core/navigation/routes.h"
#include "core/platform/clipboard.h"
#include "core/state/core_providers.h"
#include "core/time/qml_one_shot.h"
#include "core/widgets/snack_bars.h"
#include "sandbox/services/moodle_attendance.h"
#include "support/fake_clipboard.h"
#include "support/fake_lifecycle.h"
#include "support/fake_save_path_dialog.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_app/data/teacher_attendance_queue.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/presentation/tools/teacher_offline_status.h"
#include "teacher_live_test_support.h"
#include "teacher_offline_test_support.h"

#include <QQuickItem>
#include <algorithm>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::FakeClipboard;
using kelmor::testing::FakeLifecycle;
using kelmor::testing::FakeSavePathDialog;
using kelmor::testing::FakeScheduler;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using sandbox::MoodleAttendance;

// ---------------------------------------------------------------------------------------
// Rules

TEST(TeacherAttendanceRulesTest, TheGroupOfTheNextSessionIsOneTheOptionsAllow)
{
    // The second field says whether the whole course may be chosen. With false the allowed list
    // holds just the groups, {12, 15}; with true it begins with 0, the id that stands for the
    // whole course, giving {0, 12, 15}.
    const AttendanceOptions withGroups{{{12, u"ИВТ-1"_s}, {15, u"ИВТ-2"_s}}, false, true};
    const AttendanceOptions wholeAndGroups{{{12, u"ИВТ-1"_s}, {15, u"ИВТ-2"_s}}, true, true};
    const AttendanceOptions nothing{{}, false, false};
    const AttendanceOptions wholeOnly{{}, true, false};
    const struct {
        const char *name;
        AttendanceOptions options;
        // An empty `current` means no group is held yet, and an empty `chosen` means there is
        // nothing to choose. Neither may be confused with 0, which is a real choice: the whole
        // course.
        std::optional<qint64> current;
        std::optional<qint64> chosen;
    } cases[] = {
        {"whole course allowed keeps 0", wholeAndGroups, 0, 0},
        {"groups 12 and 15 only: 0 becomes 12", withGroups, 0, 12},
        {"a chosen group stays", withGroups, 15, 15},
        {"a group that went away", wholeAndGroups, 99, 0},
        {"whole course only", wholeOnly, 0, 0},
        {"nothing allowed", nothing, 0, std::nullopt},
        {"nothing held, groups listed", withGroups, std::nullopt, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A held group is kept if the allowed list contains it; otherwise the first allowed one is
        // taken. So 99 against {0, 12, 15} gives 0, while 0 against {12, 15} gives 12, and an
        // empty list leaves no group at all.
        EXPECT_EQ(chooseAttendanceGroup(c.current, allowedAttendanceGroups(c.options)), c.chosen);
    }
    // The order matters as well as the content: the whole course comes before the groups, and the
    // fallback above takes the first element.
    EXPECT_EQ(allowedAttendanceGroups(wholeAndGroups), (std::vector<qint64>{0, 12, 15}));
}

TEST(TeacherAttendanceRulesTest, TheOpenButtonSaysWhatPressingItDoes)
{
    const struct {
        // The flags rank in this order. A held request key decides the label even when the journal
        // would be local, the local journal decides it before the advanced tools do, and the
        // duration is read just in the last case.
        bool key, local, advanced;
        int duration;
        QString label;
    } cases[] = {
        {true, true, true, 300, u"Проверить создание занятия"_s},
        {false, true, true, 300, u"Создать локальный журнал"_s},
        {false, false, true, 300, u"Открыть отметку на 5 минут"_s},
        {false, false, true, 60, u"Открыть отметку на 1 мин."_s},
        {false, false, true, 180, u"Открыть отметку на 3 мин."_s},
        {false, false, true, 600, u"Открыть отметку на 10 мин."_s},
        {false, false, false, 600, u"Начать занятие"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        // The duration comes in seconds and is shown in minutes: 600 / 60 gives 10. The 300-second
        // label spells the word for minutes out in full, while the others shorten it, so the two
        // forms are checked separately. Without advanced tools the same 600 seconds leave no trace
        // in the label.
        EXPECT_EQ(attendanceOpenLabel(c.key, c.local, c.advanced, c.duration), c.label);
    }
}

TEST(TeacherAttendanceRulesTest, CodesNotesAndTheCorrectionsChoices)
{
    // The code is cut into groups of four from the left, so a length that is not a multiple of
    // four leaves a shorter last chip: ten characters give 4 + 4 + 2. An empty code gives no chips
    // rather than one empty chip.
    EXPECT_EQ(attendanceCodeChips(u"12345678"_s), QStringList({u"1234"_s, u"5678"_s}));
    EXPECT_EQ(attendanceCodeChips(u"ABCD12345678"_s), QStringList({u"ABCD"_s, u"1234"_s, u"5678"_s}));
    EXPECT_EQ(attendanceCodeChips(u"ABCD123456"_s), QStringList({u"ABCD"_s, u"1234"_s, u"56"_s}));
    EXPECT_EQ(attendanceCodeChips(QString()), QStringList());

    // Minutes enter the note just for a partial presence, and there just when they are known: 15
    // gives "около 15 минут", while 0 drops that part of the sentence instead of saying zero
    // minutes.
    const struct {
        AttendanceStatus status;
        int minutes;
        QString note;
    } notes[] = {
        {AttendanceStatus::present, 0, u"Всю пару — подтверждено преподавателем"_s},
        {AttendanceStatus::absent, 0, u"Отсутствие подтверждено преподавателем"_s},
        {AttendanceStatus::partial, 15, u"Был часть пары: около 15 минут — подтверждено преподавателем"_s},
        {AttendanceStatus::partial, 60, u"Был часть пары: около 60 минут — подтверждено преподавателем"_s},
        {AttendanceStatus::partial, 0, u"Был часть пары — подтверждено преподавателем"_s},
    };
    for (const auto &c : notes)
        EXPECT_EQ(attendanceQuickMarkNote(c.status, c.minutes), c.note);

    using S = AttendanceStatus;
    const std::vector<S> five{S::unknown, S::present, S::late, S::excused, S::absent};
    const std::vector<S> six{S::unknown, S::present, S::partial, S::late, S::excused, S::absent};
    // The partial status is left out of the choices unless the flag is set or the entry already
    // has it. Without that exception a dialog for a partial entry could not show the entry's
    // present status among its choices.
    EXPECT_EQ(attendanceCorrectionStatuses(false, S::absent), five);
    EXPECT_EQ(attendanceCorrectionStatuses(true, S::absent), six);
    EXPECT_EQ(attendanceCorrectionStatuses(false, S::partial), six) << "the entry's own status is always offered";

    const QString key = newAttendanceRequestKey();
    // The key is 32 lower-case hexadecimal digits, that is 128 bits. The next check asks for a
    // second key, because a generator that repeated itself would make two different sessions look
    // like one repeated request.
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(key).hasMatch()) << key.toStdString();
    EXPECT_NE(newAttendanceRequestKey(), key);
}

TEST(TeacherAttendanceRulesTest, TheSearchFindsAnyPartOfANameAndTheFilterCountsOnlyWithAdvancedTools)
{
    // One late entry serves all the cases, so each result depends on the search text, the filter
    // and the advanced flag alone.
    const AttendanceEntry late{1, u"Соколова Анна Викторовна"_s, AttendanceStatus::late, 0, {}};
    const struct {
        const char *name;
        QString search;
        std::optional<AttendanceStatus> filter;
        bool advanced;
        bool listed;
    } cases[] = {
        {"nothing typed", u""_s, std::nullopt, false, true},
        {"the middle of the name, typed lower-case", u"анна"_s, std::nullopt, false, true},
        {"another name", u"петров"_s, std::nullopt, false, false},
        {"the filter on its status", u""_s, AttendanceStatus::late, true, true},
        {"the filter on another status", u""_s, AttendanceStatus::absent, true, false},
        {"the filter kept while advanced tools are off", u""_s, AttendanceStatus::absent, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both conditions must hold for an entry to be listed. The same absent filter hides this
        // late entry with advanced tools on and lets it through with them off, so a filter left
        // set cannot hide students once the tools are switched off.
        EXPECT_EQ(attendanceEntryListed(late, c.search, c.filter, c.advanced), c.listed);
    }
}

TEST(TeacherAttendanceRulesTest, AFailureShowsTheMessagesMeantForTheUserAndTheGeneralTextOtherwise)
{
    const ApiFailure offline(ApiFailureKind::network, u"Нет соединения с Moodle."_s);
    // The type of the failure decides, not how readable its text is: the message about the old
    // module is a clear sentence and is still replaced. Among refusals the kind decides too, so a
    // `state` refusal shows its own words and an `unsupported` one does not.
    const struct {
        const char *name;
        AttendanceFailure failure;
        QString text;
    } cases[] = {
        {"a failure of the transport", AttendanceFailure(offline), u"Нет соединения с Moodle."_s},
        {"a refusal of the repository",
         AttendanceFailure(AttendanceRefusal{AttendanceRefusal::Kind::state, u"Локальное занятие не найдено."_s}),
         u"Локальное занятие не найдено."_s},
        {"a module older than version 2",
         AttendanceFailure(JsonModelError::formatError(u"Обновите модуль посещаемости Moodle."_s)),
         TeacherAttendanceController::kGeneralFailure},
        {"something the owner never does",
         AttendanceFailure(AttendanceRefusal{AttendanceRefusal::Kind::unsupported, u"unsupported"_s}),
         TeacherAttendanceController::kGeneralFailure},
        {"a request refused before it was sent", AttendanceFailure(AttendanceArgumentError{u"bad"_s}),
         TeacherAttendanceController::kGeneralFailure},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attendanceFailureText(c.failure), c.text);
    }
}

// ---------------------------------------------------------------------------------------
// The demonstration, through the application's navigator

class TeacherAttendanceDemoTest : public ::testing::Test {
protected:
    // The container is filled with the fakes before anything is read from it; the appearance is
    // read last, from the finished container. A page or controller made later therefore finds the
    // fake clipboard, save dialog and lifecycle.
    void SetUp() override
    {
        // Time stands still until a test calls `advanceBy`, so the periodic refresh and the end of
        // a code happen exactly where a test asks for them and not during a wait.
        scheduler->setAutoAdvance(false);
        container = kelmor::testing::makeContainer(
            {.scheduler = scheduler,
             .secureStore = std::make_shared<InMemorySecureStore>(),
             .preferences = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s))});
        container->overrideWithValue<Clipboard>(clipboardProvider, clipboard);
        container->overrideWithValue<SavePathDialog>(savePathDialogProvider, saveDialog);
        container->overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
        repo = std::make_shared<DemoTeacherRepository>(
            DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
        appearance = container->read(teacherAppearanceProvider);
    }

    // The order goes from users to what they use: the navigator is attached to an item inside the
    // harness's window, so it is let go first, and the container is closed after the detached
    // tasks have finished, since they may still be using it.
    void TearDown() override
    {
        navigator.reset();
        harness.reset();
        kelmor::testing::awaitDetachedTasks();
        kelmor::testing::closeApplication(container);
    }

    // The application's window in `look` with the screen of course 22 pushed.
    TeacherAttendanceController *show(const Look &look, bool advanced)
    {
        // The setting is stored before the page is loaded, so the first layout already has the
        // advanced controls or lacks them.
        runTask(appearance->setAdvancedTools(advanced));
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        // The engine gets the fake clock before the load, because QML objects created by the load
        // may start their one-shot timers at once.
        setQmlScheduler(harness->engine(), scheduler);
        EXPECT_NE(harness->load(u"KelmorApp.qml"_s), nullptr) << harness->errors().toStdString();
        navigator = container->read(navigatorProvider);
        // An extra route that belongs to no feature: the refresh test pushes it to cover the
        // attendance screen with another page.
        navigator->registerRoute(u"covering"_s, modulePage(u"ComingLaterPage.qml"_s));
        navigator->attach(harness->find(u"rootStack"_s));
        TeacherAttendanceController *screen =
            TeacherAttendanceController::open(*container, repo, {22, u"Базы данных"_s, u"БД"_s});
        // A non-fatal check is used because the fatal macros need a function returning void. Hence
        // the null test that follows, and hence each caller asserts the returned pointer again.
        EXPECT_NE(screen, nullptr);
        if (screen) {
            // Opening the screen starts its first load. Waiting for it here means a test begins
            // with the options and the list of sessions in place.
            EXPECT_TRUE(runUntil([screen] { return !screen->busy(); }));
        }
        return screen;
    }

    QQuickItem *item(const QString &name) const { return harness->find(name); }
    // The named item must exist, since its property is read straight away. `shown` is the one to
    // use for an item that may be absent: it treats a missing item and a hidden one alike.
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    bool shown(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    // The fatal checks in here leave this helper, not the test that called it. A failed click is
    // therefore reported, but the test goes on to its next line.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(runUntil([target] { return target->isVisible(); })) << name.toStdString();
        scrollTo(target);
        (void)harness->grab();
        // The centre is measured after the scroll and the grab, because scrolling moves the target
        // within the scene. A point measured earlier would land on whatever has taken its place.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
        (void)harness->grab();
    }
    // Scrolls the screen's list so that `target` (when it lies in the list) is in view.
    void scrollTo(QQuickItem *target)
    {
        // The helper also serves items on the student's page and in dialogs, so a missing list
        // simply means there is nothing to scroll.
        QQuickItem *list = item(u"teacherAttendanceList"_s);
        if (!list)
            return;
        auto *content = list->property("contentItem").value<QQuickItem *>();
        bool inside = false;
        // The parents are walked up to find out whether the target lies in the list's content.
        // Buttons in a fixed part of the page or in a dialog do not, and scrolling for them would
        // only move the journal away.
        for (QQuickItem *up = target; up; up = up->parentItem())
            inside = inside || up == content;
        if (!inside)
            return;
        const qreal top = target->mapToItem(content, QPointF(0, 0)).y();
        // The furthest valid position is the content height less the list's height. It is kept at
        // 0 or more because a list shorter than its view would give a negative limit, and
        // `std::clamp` must not be given an upper bound below the lower one.
        const qreal most = std::max<qreal>(0, list->property("contentHeight").toReal() - list->height());
        // The target is placed a third of the way down the view, within the limits. In a 600-high
        // list with 2000 of content the limit is 1400: a top at 1000 scrolls to 800, one at 100
        // stays at 0, and one at 1900 stops at 1400.
        list->setProperty("contentY", std::clamp<qreal>(top - list->height() / 3, 0, most));
    }
    void key(Qt::Key key) { QTest::keyClick(&harness->window(), key); }
    // Waits until no request is running and no dialog is open, then grabs once so the page is
    // drawn from the new state. It cannot be used where a dialog is meant to stay open, as the
    // wait would fail.
    void settle(TeacherAttendanceController *screen)
    {
        ASSERT_TRUE(runUntil([screen] { return !screen->busy() && !screen->dialogOpen(); }));
        (void)harness->grab();
    }
    // The result refers to an entry of the session as it stands at the call, so ask again after a
    // mark or a refresh instead of keeping it. An unknown user throws, because a reference has no
    // way to say "none".
    const AttendanceEntry &entry(TeacherAttendanceController *screen, qint64 user) const
    {
        for (const AttendanceEntry &e : screen->currentSession()->entries)
            if (e.userid == user)
                return e;
        throw std::logic_error("no such entry");
    }
    // A mark made by the server's side, not through the screen.
    void markElsewhere(qint64 session, qint64 user, AttendanceStatus status)
    {
        // The journal is read from the repository first because `setMark` needs the entry as it is
        // now. The screen is not told, so it can learn of the mark only by reading the session
        // again, which is what the refresh tests rely on.
        const auto read = runTask(repo->attendance().get(session));
        ASSERT_TRUE(read.isOk());
        for (const AttendanceEntry &e : read.value().entries) {
            if (e.userid == user) {
                ASSERT_TRUE(runTask(repo->attendance().setMark(session, e, status, u"с другого устройства"_s)).isOk());
            }
        }
    }

    kelmor::testing::TempAppDir dir;
    // A fixed start makes the day in the suggested topic and the end of each code the same on
    // every run.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(DateTime::utc(2026, 9, 1, 9, 0));
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeSavePathDialog> saveDialog = std::make_shared<FakeSavePathDialog>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::unique_ptr<state::ProviderContainer> container;
    std::shared_ptr<DemoTeacherRepository> repo;
    std::shared_ptr<TeacherAppearance> appearance;
    std::unique_ptr<QmlHarness> harness;
    std::shared_ptr<Navigator> navigator;
};

TEST_F(TeacherAttendanceDemoTest, ASessionFromOpeningToTheSavedJournal)
{
    TeacherAttendanceController *screen = show(kLooks[0], true);
    ASSERT_NE(screen, nullptr);
    harness->window().requestActivate();
    EXPECT_TRUE(shown(u"emptyHistory"_s));
    // The whole course counts as an item of its own beside the groups, so two groups give three
    // items.
    EXPECT_EQ(screen->groupItems().size(), 3) << "the whole course and two groups";
    EXPECT_EQ(text(u"topicField"_s), u"Занятие 01.09.2026"_s);

    // Open by the button: the session is shown with its code.
    click(u"openButton"_s);
    settle(screen);
    ASSERT_TRUE(screen->hasSession());
    // A copy, not a reference: the id, the code and the expiry are compared further down, after
    // the screen has replaced its session several times.
    const AttendanceSession opened = *screen->currentSession();
    EXPECT_FALSE(screen->requestKey().has_value()) << "the key goes with success";
    EXPECT_EQ(opened.code.size(), 8);
    EXPECT_TRUE(shown(u"codeChips"_s));
    // The expiry is turned into local time before the comparison, as the page shows the teacher's
    // clock. The padding to two digits matters for hours and minutes below ten, where 9:05 must
    // read 09:05.
    const DateTime until = opened.expires.toLocal();
    EXPECT_EQ(text(u"codeUntil"_s), u"Код действует до %1:%2"_s.arg(until.hour(), 2, 10, QLatin1Char('0'))
                                        .arg(until.minute(), 2, 10, QLatin1Char('0')));
    EXPECT_EQ(text(u"codeHeading"_s), u"Продиктуйте группе"_s);

    click(u"invitationAction"_s);
    // The extra parentheses are needed: the comma inside the braces would otherwise split the
    // macro's argument in two.
    EXPECT_EQ(clipboard->current, (AttendanceInvitation{opened.id, opened.code}.encode()));
    EXPECT_EQ(container->read(snackBarsProvider)->text(), u"Приглашение скопировано."_s);

    // The student checks in on the student's screen; back here the count has risen.
    click(u"demoStudentAction"_s);
    ASSERT_EQ(navigator->currentRoute(), routes::attendanceCheckIn);
    // Nothing is typed on the student's screen, so the confirmation below can succeed only with
    // what was handed over when that screen was opened.
    EXPECT_EQ(text(u"sessionIdField"_s), QString::number(opened.id));
    click(u"confirmButton"_s);
    ASSERT_TRUE(runUntil([&] { return shown(u"confirmedCard"_s); }));
    navigator->pop();
    // The clock has not been moved, so the ten-second refresh has no part in the count that
    // follows; coming back to the screen must bring the student's mark by itself.
    settle(screen);
    EXPECT_EQ(screen->currentSession()->confirmed(), 1);
    EXPECT_EQ(text(u"attendedLine"_s), u"Были на паре: 1 из 6"_s);

    // Quick marks: absent at once; partial after the minutes chosen by keyboard.
    click(u"absent-attendance-102"_s);
    settle(screen);
    EXPECT_EQ(entry(screen, 102).status, AttendanceStatus::absent);
    EXPECT_EQ(entry(screen, 102).note, u"Отсутствие подтверждено преподавателем"_s);

    click(u"partial-attendance-103"_s);
    ASSERT_TRUE(runUntil([&] { return screen->dialogOpen(); }));
    EXPECT_FALSE(screen->refreshDue()) << "no refresh under a dialog";
    // Gives an empty string when nothing has the focus, so a comparison with a name fails cleanly
    // instead of reading through a null pointer.
    const auto focused = [&] {
        QQuickItem *now = harness->window().activeFocusItem();
        return now ? now->objectName() : QString();
    };
    // The focus reaches the dialog's first button some time after the dialog reports itself open.
    // A Tab pressed before that would start from the wrong item.
    ASSERT_TRUE(runUntil([&] { return focused() == u"partial-minutes-15"_s; }));
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), u"partial-minutes-30"_s);
    key(Qt::Key_Return);
    settle(screen);
    EXPECT_EQ(entry(screen, 103).status, AttendanceStatus::partial);
    // The note proves which button the Return key pressed: one Tab led from 15 to 30 minutes, and
    // 30 is what was recorded.
    EXPECT_EQ(entry(screen, 103).note, u"Был часть пары: около 30 минут — подтверждено преподавателем"_s);
    // Of the six students one checked in, one is absent and one is partial, which leaves 6 - 3 = 3
    // unmarked.
    EXPECT_EQ(text(u"countsLine"_s), u"Часть пары: 1 · Не отмечены: 3"_s);

    // A dismissed dialog sends nothing.
    const std::vector<AttendanceEntry> before = screen->currentSession()->entries;
    click(u"partial-attendance-104"_s);
    ASSERT_TRUE(runUntil([&] { return screen->dialogOpen(); }));
    key(Qt::Key_Escape);
    ASSERT_TRUE(runUntil([&] { return !screen->dialogOpen(); }));
    // Pending events are delivered before the comparison; otherwise a mark sent by mistake could
    // still be on its way and the check would pass too early.
    kelmor::testing::drainEvents();
    EXPECT_EQ(screen->currentSession()->entries, before);

    // The correction: "Сохранить" waits for a reason that is not blank; the same status is
    // sent again with it.
    click(u"edit-attendance-103"_s);
    ASSERT_TRUE(runUntil([&] { return screen->dialogOpen(); }));
    EXPECT_EQ(item(u"statusBox"_s)->property("currentText").toString(), labelOf(AttendanceStatus::partial));
    // Three spaces count as no reason, so the button stays disabled. The next text has a space at
    // each end, and the stored note lacks both: the reason is trimmed before it is sent.
    item(u"reasonField"_s)->setProperty("text", u"   "_s);
    EXPECT_FALSE(item(u"editSave"_s)->isEnabled());
    item(u"reasonField"_s)->setProperty("text", u" опоздал на автобус "_s);
    EXPECT_TRUE(item(u"editSave"_s)->isEnabled());
    click(u"editSave"_s);
    settle(screen);
    EXPECT_EQ(entry(screen, 103).status, AttendanceStatus::partial);
    // A correction replaces the note even when the status stays the same. The earlier words about
    // 30 minutes are gone, and the reason stands in their place.
    EXPECT_EQ(entry(screen, 103).note, u"опоздал на автобус"_s);

    // Closing: "Продолжить" changes nothing, "Завершить" closes.
    click(u"closeAction"_s);
    ASSERT_TRUE(runUntil([&] { return screen->dialogOpen(); }));
    click(u"closeContinue"_s);
    settle(screen);
    EXPECT_FALSE(screen->currentSession()->closed);
    click(u"closeAction"_s);
    ASSERT_TRUE(runUntil([&] { return screen->dialogOpen(); }));
    click(u"closeConfirm"_s);
    settle(screen);
    EXPECT_TRUE(screen->currentSession()->closed);
    // Once the session is closed, the actions for closing it and inviting students go away, while
    // the audit stays available.
    EXPECT_FALSE(shown(u"closeAction"_s));
    EXPECT_FALSE(shown(u"invitationAction"_s));
    EXPECT_TRUE(shown(u"auditAction"_s));

    // The journal on the clipboard and in a file that a spreadsheet opens.
    click(u"copyJournalAction"_s);
    EXPECT_EQ(clipboard->current, screen->currentSession()->toCsv());
    // The answer has to be in place before the click, since the save asks the dialog for a path as
    // soon as it starts.
    saveDialog->answer = FakeSavePathDialog::Answer::ok(dir.filePath(u"journal.csv"_s));
    click(u"saveCsvAction"_s);
    ASSERT_TRUE(runUntil([&] { return QFile::exists(dir.filePath(u"journal.csv"_s)); }));
    kelmor::testing::drainEvents();
    ASSERT_EQ(saveDialog->requests.size(), 1u);
    EXPECT_EQ(saveDialog->requests[0].proposedFileName, attendanceSessionCsvFileName(opened.id));
    EXPECT_EQ(saveDialog->requests[0].extension, u"csv"_s);
    const QByteArray saved = dir.readFile(u"journal.csv"_s);
    // The three bytes are the UTF-8 byte order mark, by which spreadsheets recognise the encoding;
    // without it Cyrillic names may be read in another one. The mark belongs to the file alone:
    // from the fourth byte on the content equals the text copied to the clipboard.
    EXPECT_TRUE(saved.startsWith("\xEF\xBB\xBF"));
    EXPECT_EQ(saved.mid(3), screen->currentSession()->toCsv().toUtf8());
    EXPECT_TRUE(saved.contains(";") && saved.contains("\r\n"));
    // The name with the added suffix must not remain beside the finished journal, or the teacher
    // would find two files after one save.
    EXPECT_FALSE(QFile::exists(dir.filePath(u"journal.csv.part"_s)));

    // Back to the list: the session is there, and Enter on its card opens it again.
    click(u"allSessionsAction"_s);
    settle(screen);
    ASSERT_FALSE(screen->hasSession());
    ASSERT_EQ(screen->historySessions().size(), 1u);
    EXPECT_EQ(item(u"historyCard0"_s)->findChild<QQuickItem *>(u"historyLine"_s)->property("text").toString(),
              u"№ %1 · Весь курс\nЗавершено"_s.arg(opened.id));
    QQuickItem *page = item(u"teacherAttendanceScreen"_s);
    // Reaches the card by Tab alone, so the test also fails if the card can be clicked but not
    // reached from the keyboard.
    ASSERT_NE(kelmor::testing::tabTo(harness->window(), page, u"historyCard0"_s), nullptr);
    key(Qt::Key_Return);
    settle(screen);
    ASSERT_TRUE(screen->hasSession());
    for (const char *action : {"copyJournalAction", "saveCsvAction", "allSessionsAction", "auditAction"})
        EXPECT_NE(kelmor::testing::tabTo(harness->window(), page, QString::fromUtf8(action)), nullptr) << action;
}

TEST_F(TeacherAttendanceDemoTest, TheRefreshRunsEveryTenSecondsOnlyWhenTheScreenIsSeenAndIdle)
{
    TeacherAttendanceController *screen = show(kLooks[0], false);
    ASSERT_NE(screen, nullptr);
    runTask(screen->openNow());
    ASSERT_TRUE(screen->hasSession());
    const qint64 id = screen->currentSession()->id;
    const auto seen = [&](qint64 user) { return entry(screen, user).status; };

    // Each pair puts the screen out of use in one way and then undoes it. The refresh must look at
    // all three conditions by itself: leaving out any one makes its case read the mark too early.
    const struct {
        const char *name;
        std::function<void()> cover;
        std::function<void()> uncover;
    } covers[] = {
        {"a dialog of the screen", [&] { screen->setDialogOpen(true); }, [&] { screen->setDialogOpen(false); }},
        {"a route above", [&] { navigator->push(u"covering"_s); }, [&] { navigator->pop(); }},
        {"the application hidden", [&] { lifecycle->set(AppLifecycleState::hidden); },
         [&] { lifecycle->set(AppLifecycleState::resumed); }},
    };
    // Each case uses a student of its own, 101 to 103, so a mark brought in by an earlier case
    // cannot be taken for the result of this one.
    qint64 user = 101;
    for (const auto &c : covers) {
        SCOPED_TRACE(c.name);
        c.cover();
        markElsewhere(id, user, AttendanceStatus::late);
        // The tick at second 10 falls while the screen is covered and is skipped. Uncovering does
        // not make up for it: nine more seconds change nothing, and the tick at second 20 brings
        // the mark.
        scheduler->advanceBy(std::chrono::seconds(10));
        ASSERT_TRUE(runUntil([screen] { return !screen->busy(); }));
        EXPECT_EQ(seen(user), AttendanceStatus::unknown);
        c.uncover();
        scheduler->advanceBy(std::chrono::seconds(9));
        ASSERT_TRUE(runUntil([screen] { return !screen->busy(); }));
        EXPECT_EQ(seen(user), AttendanceStatus::unknown) << "not before the tenth second";
        scheduler->advanceBy(std::chrono::seconds(1));
        ASSERT_TRUE(runUntil([screen] { return !screen->busy(); }));
        EXPECT_EQ(seen(user), AttendanceStatus::late);
        ++user;
    }

    // The code's time runs out: the session is still refreshed until it is closed.
    scheduler->advanceBy(std::chrono::seconds(600));
    ASSERT_TRUE(runUntil([screen] { return !screen->busy(); }));
    EXPECT_EQ(screen->session().value(u"state"_s).toString(), u"codeTimeOver"_s);
    markElsewhere(id, 104, AttendanceStatus::excused);
    scheduler->advanceBy(std::chrono::seconds(10));
    ASSERT_TRUE(runUntil([screen] { return !screen->busy(); }));
    EXPECT_EQ(seen(104), AttendanceStatus::excused);
    // Closed through the repository, so the screen still takes it for open. One more refresh tells
    // it, and from then on it has to stop.
    ASSERT_TRUE(runTask(repo->attendance().close(id)).isOk());
    scheduler->advanceBy(std::chrono::seconds(10));
    ASSERT_TRUE(runUntil([screen] { return !screen->busy(); }));
    EXPECT_TRUE(screen->currentSession()->closed);
    markElsewhere(id, 105, AttendanceStatus::absent);
    // Thirty seconds hold three ticks. The repository still takes a mark for a closed session, so
    // its absence from the screen shows that none of the three read the journal.
    scheduler->advanceBy(std::chrono::seconds(30));
    ASSERT_TRUE(runUntil([screen] { return !screen->busy(); }));
    EXPECT_EQ(seen(105), AttendanceStatus::unknown) << "a closed session is not refreshed";
}

TEST_F(TeacherAttendanceDemoTest, TheKeyboardStaysOnTheJournalThroughMarksDialogsAndRefreshes)
{
    TeacherAttendanceController *screen = show(kLooks[0], false);
    ASSERT_NE(screen, nullptr);
    harness->window().requestActivate();
    runTask(screen->openNow());
    ASSERT_TRUE(screen->hasSession());
    settle(screen);
    const auto focused = [&] {
        QQuickItem *now = harness->window().activeFocusItem();
        return now ? now->objectName() : QString();
    };
    // Waits for the focus to be on the named item and to be shown as well. `visualFocus` is true
    // just when the focus came by the keyboard, so giving it back for another reason would put it
    // in the right place without the ring and fail here.
    const auto ringOn = [&](const QString &name) {
        return runUntil([&] {
            QQuickItem *now = harness->window().activeFocusItem();
            return now && now->objectName() == name && now->property("visualFocus").toBool();
        });
    };

    // A quick mark by the keyboard: the cards are made again, the keyboard stays on the
    // button that was pressed, and Tab goes on to the next one.
    QQuickItem *absent = item(u"absent-attendance-102"_s);
    ASSERT_NE(absent, nullptr);
    scrollTo(absent);
    absent->forceActiveFocus(Qt::TabFocusReason);
    key(Qt::Key_Space);
    settle(screen);
    EXPECT_EQ(entry(screen, 102).status, AttendanceStatus::absent);
    EXPECT_TRUE(ringOn(u"absent-attendance-102"_s)) << focused().toStdString();
    key(Qt::Key_Tab);
    EXPECT_EQ(focused(), u"edit-attendance-103"_s);

    // The partial minutes: the dialog gives the keyboard back to the card that opened it.
    key(Qt::Key_Tab);
    // Two Tabs from the edit button of the card reach its partial button, with one control between
    // them. A change in the order of a card's buttons shows up here.
    key(Qt::Key_Tab);
    ASSERT_EQ(focused(), u"partial-attendance-103"_s);
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return screen->dialogOpen(); }));
    ASSERT_TRUE(runUntil([&] { return focused() == u"partial-minutes-15"_s; }));
    key(Qt::Key_Return);
    settle(screen);
    EXPECT_EQ(entry(screen, 103).status, AttendanceStatus::partial);
    EXPECT_TRUE(ringOn(u"partial-attendance-103"_s)) << focused().toStdString();

    // The refresh every 10 s brings the cards anew and leaves the keyboard where it was.
    markElsewhere(screen->currentSession()->id, 104, AttendanceStatus::late);
    scheduler->advanceBy(std::chrono::seconds(10));
    // Waiting for the other student's mark proves that the refresh has really run. Without it the
    // focus check below could pass on cards that had never been replaced.
    ASSERT_TRUE(runUntil([&] { return entry(screen, 104).status == AttendanceStatus::late; }));
    settle(screen);
    EXPECT_TRUE(ringOn(u"partial-attendance-103"_s)) << focused().toStdString();

    // Once the teacher moved to the search, a refresh leaves the keyboard there.
    QQuickItem *search = item(u"searchField"_s);
    ASSERT_NE(search, nullptr);
    // The screen remembers a journal button as the place to return to. Moving to another field has
    // to cancel that, or the next refresh would pull the focus away while the teacher is typing.
    search->forceActiveFocus(Qt::TabFocusReason);
    scheduler->advanceBy(std::chrono::seconds(10));
    settle(screen);
    EXPECT_EQ(focused(), u"searchField"_s);
}

TEST_F(TeacherAttendanceDemoTest, EverySessionStateInEveryLook)
{
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        // Sessions live in the repository, so each look gets a new one; otherwise the first
        // screenshot of a later look would list the sessions of the looks before it.
        repo = std::make_shared<DemoTeacherRepository>(
            DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
        TeacherAttendanceController *screen = show(look, true);
        ASSERT_NE(screen, nullptr);
        keepScreenshot(harness->grabPainted(), u"teacher-attendance-list"_s, look);
        runTask(screen->openNow());
        (void)harness->grab();
        EXPECT_TRUE(shown(u"codeChips"_s));
        keepScreenshot(harness->grabPainted(), u"teacher-attendance-accepting"_s, look);
        // One second more than the 300 for which the code is valid. The session is then still open
        // but has no usable code, which is why the closing action must remain.
        scheduler->advanceBy(std::chrono::seconds(301));
        settle(screen);
        EXPECT_EQ(text(u"codeHeading"_s), u"Код недоступен"_s);
        EXPECT_TRUE(shown(u"closeAction"_s));
        keepScreenshot(harness->grabPainted(), u"teacher-attendance-code-over"_s, look);
        runTask(screen->closeNow());
        (void)harness->grab();
        EXPECT_FALSE(shown(u"closeAction"_s));
        keepScreenshot(harness->grabPainted(), u"teacher-attendance-closed"_s, look);
        screen->allSessions();
        settle(screen);
        keepScreenshot(harness->grabPainted(), u"teacher-attendance-history"_s, look);
        // The page is popped and its pending events delivered while the window still exists. Then
        // the navigator is dropped before the harness, as in `TearDown`, and the next look starts
        // with both made anew.
        navigator->popToFirst();
        kelmor::testing::drainEvents();
        navigator.reset();
        harness.reset();
        kelmor::testing::drainEvents();
    }
}

// ---------------------------------------------------------------------------------------
// Against the fake Moodle site's attendance plug-in, through the offline repository

class TeacherAttendanceLiveTest : public LiveTeacherTest {
protected:
    void SetUp() override
    {
        LiveTeacherTest::SetUp();
        plugin = MoodleAttendance::install(*moodle);
        // The overrides come before the repository is built and connected, so the queue is kept in
        // the in-memory store and the preferences in the temporary directory.
        container.overrideWithValue(teacherVaultStoreProvider, std::shared_ptr<SecureStore>(memory));
        container.overrideWithValue<Scheduler>(schedulerProvider, scheduler);
        installSharedPrefs(container, kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s)));
        auto live = repository();
        const auto profiles = runTask(live->login(testing::kTeacherLogin, testing::kTeacherPassword));
        ASSERT_TRUE(profiles.isOk());
        // The signed-in repository is moved into the offline one, which from here on owns it; the
        // tests reach the site only through `repo`.
        const auto opened = runTask(OfflineTeacherRepository::connected({&container, dependencies()}, std::move(live),
                                                                        profiles.value(), testing::kTeacherLogin));
        ASSERT_TRUE(opened.isOk()) << describe(opened.error());
        repo = opened.value();
        // Done last, so time may still move by itself while the sign-in and the connection run.
        // From here on nothing periodic happens unless a test advances the clock.
        scheduler->setAutoAdvance(false);
    }

    // The page holds a plain pointer to the controller, so the harness with its page goes before
    // `screen`. The base class comes last, as the controller works on what the base has set up.
    void TearDown() override
    {
        harness.reset();
        screen.reset();
        LiveTeacherTest::TearDown();
    }

    // Builds the controller without a navigator or a page, so a test drives it by its methods
    // alone. It is a step of its own because each test decides what happens before the first load.
    void start()
    {
        screen = std::make_unique<TeacherAttendanceController>(
            container, repo, TeacherCourse{MoodleAttendance::kCourse, u"Практикум"_s, u"П"_s});
        ASSERT_TRUE(runUntil([this] { return !screen->busy(); }));
    }

    // The request keys of the site's open calls, in order.
    std::vector<std::string> openKeys() const
    {
        std::vector<std::string> keys;
        for (const auto &call : moodle->calls())
            if (call.function == "local_kelmor_open_session")
                keys.push_back(call.fields.get("requestid").value_or(""));
        // A call that came without a key is listed as an empty string rather than left out, so the
        // comparison of all keys notices it.
        return keys;
    }

    kelmor::testing::TempAppDir dir;
    std::shared_ptr<MoodleAttendance> plugin;
    std::shared_ptr<InMemorySecureStore> memory = std::make_shared<InMemorySecureStore>();
    state::ProviderContainer container;
    OfflineTeacherRepository::Pointer repo;
    std::unique_ptr<TeacherAttendanceController> screen;
    std::unique_ptr<QmlHarness> harness;
};

TEST_F(TeacherAttendanceLiveTest, TheOpenKeepsItsKeyUntilTheSiteConfirmsIt)
{
    start();
    ASSERT_TRUE(screen->optionsLoaded());
    EXPECT_EQ(screen->error(), QString());

    // A blank topic is refused before a key is made and before anything is sent. If the key came
    // first, the inputs would be locked and the teacher could not correct the topic.
    screen->setTopic(u"   "_s);
    runTask(screen->openNow());
    EXPECT_EQ(screen->error(), TeacherAttendanceController::kTopicMissing);
    EXPECT_FALSE(screen->requestKey().has_value());
    EXPECT_TRUE(openKeys().empty());

    screen->setTopic(u"Практика"_s);
    // After a failed call the teacher cannot know whether the site created the session. The key is
    // therefore held, and the button turns from opening into checking whether it was created.
    plugin->refuseNext("local_kelmor_open_session");
    runTask(screen->openNow());
    ASSERT_TRUE(screen->requestKey().has_value());
    const QString key = *screen->requestKey();
    EXPECT_TRUE(QRegularExpression(u"^[0-9a-f]{32}$"_s).match(key).hasMatch());
    EXPECT_NE(screen->error(), QString());
    EXPECT_FALSE(screen->hasSession());
    EXPECT_FALSE(screen->inputsEnabled());
    EXPECT_EQ(screen->openLabel(), u"Проверить создание занятия"_s);
    // The topic belongs to the request already sent. Letting it change would repeat the old key
    // with different content, so the setter leaves the topic as it was.
    screen->setTopic(u"Другая тема"_s);
    EXPECT_EQ(screen->topic(), u"Практика"_s) << "the inputs are locked while the key is held";

    runTask(screen->openNow());
    ASSERT_TRUE(screen->hasSession()) << screen->error().toStdString();
    EXPECT_FALSE(screen->requestKey().has_value());
    EXPECT_EQ(screen->currentSession()->title, u"Практика"_s);
    const std::vector<std::string> keys = openKeys();
    // At least two, not exactly two: a single press may lead to more than one call. What counts is
    // that each of them carries the same key and that the site ends up with one session.
    ASSERT_GE(keys.size(), 2u);
    for (const std::string &sent : keys)
        EXPECT_EQ(sent, key.toStdString()) << "the retry sends the same key";
    EXPECT_EQ(plugin->sessionCount(), 1u);

    screen->allSessions();
    ASSERT_TRUE(runUntil([this] { return !screen->busy(); }));
    runTask(screen->openNow());
    // Leaving the session and opening again makes exactly one more call. Had the old key been used
    // again, the site would have taken it for the session it already has.
    ASSERT_EQ(openKeys().size(), keys.size() + 1);
    EXPECT_NE(openKeys().back(), key.toStdString()) << "a new session gets a new key";
}

TEST_F(TeacherAttendanceLiveTest, MarksMadeWhileTheSiteHangsAreShownAtOnceAndSentOnceWhenItAnswers)
{
    start();
    screen->setTopic(u"Практика"_s);
    runTask(screen->openNow());
    ASSERT_TRUE(screen->hasSession()) << screen->error().toStdString();
    const auto statusOf = [this](qint64 user) {
        for (const AttendanceEntry &entry : screen->currentSession()->entries)
            if (entry.userid == user)
                return entry.status;
        return AttendanceStatus::unknown;
    };
    const auto siteStatus = [this](qint64 user) {
        // The site's copy is held here: the loop must not walk a temporary's member.
        const nlohmann::json session = plugin->session(screen->currentSession()->id);
        for (const auto &entry : session["entries"])
            if (entry["userid"] == user)
                return entry["status"].get<std::string>();
        // An empty string stands for a student missing from the site's journal; it equals no
        // status, so the comparisons fail visibly.
        return std::string();
    };
    const std::size_t marksBefore = moodle->callCount("local_kelmor_set_mark");

    // The site stops answering: neither the journal's refresh nor a mark comes back.
    const auto reads = plugin->hold("local_kelmor_get_session");
    // The task is started but not waited for, which leaves the test free to act while the refresh
    // hangs. `result()` further down waits for its end.
    kelmor::testing::StartedTask<void> refreshing(screen->refreshNow());
    ASSERT_TRUE(runUntil([&] { return reads->arrived() == 1; }));
    EXPECT_FALSE(screen->busy()) << "the shown journal stays usable while it refreshes";
    EXPECT_FALSE(screen->refreshDue()) << "one refresh at a time";

    // Each mark is shown at once, as waiting, and none is dropped while the first hangs.
    screen->quickMark(5120, u"present"_s);
    screen->quickMark(5121, u"absent"_s);
    EXPECT_EQ(statusOf(5120), AttendanceStatus::present);
    EXPECT_EQ(statusOf(5121), AttendanceStatus::absent);
    EXPECT_TRUE(screen->session().value(u"pending"_s).toBool());
    EXPECT_TRUE(screen->entries().value(0).toMap().value(u"waiting"_s).toBool());
    EXPECT_EQ(screen->error(), QString());
    // What the teacher sees changes at once, but putting the marks in the queue takes a moment
    // longer, hence the wait. From then on they no longer depend on the hanging call.
    ASSERT_TRUE(runUntil([&] { return repo->pendingCount() == 2; })) << "both queued on the computer";
    const auto waiting = [this](qint64 user) {
        for (const QVariant &entry : screen->entries())
            if (entry.toMap().value(u"userId"_s).toLongLong() == user)
                return entry.toMap().value(u"waiting"_s).toBool();
        return false;
    };
    EXPECT_TRUE(waiting(5120)) << "a queued mark waits until the site confirms it";
    EXPECT_TRUE(waiting(5121));
    EXPECT_FALSE(waiting(5122)) << "an unmarked student waits for nothing";
    // A correction of a mark still queued takes its place (a late arrival needs a reason).
    screen->correct(5121, u"late"_s, u"Пришёл ко второму часу"_s);
    EXPECT_EQ(statusOf(5121), AttendanceStatus::late);

    // The site answers again: every mark goes once, the last one of each student.
    reads->release();
    refreshing.result();
    // Both counters are needed: one is the screen's count of marks it is still handing over, the
    // other is the number left in the queue. Either may reach zero while the other has not.
    ASSERT_TRUE(runUntil([&] { return screen->marksOnTheirWay() == 0 && repo->pendingCount() == 0; }));
    if (!screen->busy())
        runTask(screen->refreshNow());
    EXPECT_EQ(siteStatus(5120), "present");
    EXPECT_EQ(siteStatus(5121), "late");
    // Three marks were made but two calls are expected: one for 5120 and one for 5121 with the
    // late status. The replaced absence must never have reached the site.
    EXPECT_EQ(moodle->callCount("local_kelmor_set_mark"), marksBefore + 2);
    EXPECT_EQ(statusOf(5120), AttendanceStatus::present);
    EXPECT_EQ(statusOf(5121), AttendanceStatus::late);
    EXPECT_FALSE(screen->session().value(u"pending"_s).toBool());
    for (const QVariant &entry : screen->entries())
        EXPECT_FALSE(entry.toMap().value(u"waiting"_s).toBool()) << "nothing shown as waiting once the site confirmed";
    EXPECT_EQ(screen->error(), QString());
}

TEST_F(TeacherAttendanceLiveTest, MarksTheSiteRefusedWaitForTheTeachersChoiceNotForTheServer)
{
    start();
    screen->setTopic(u"Практика"_s);
    runTask(screen->openNow());
    ASSERT_TRUE(screen->hasSession()) << screen->error().toStdString();
    const qint64 session = screen->currentSession()->id;

    // Three marks made without a network; meanwhile the site gets another mark for the
    // first student and the second leaves the journal. The site refuses the third mark's
    // read, so that one has not reached it yet.
    repo->setOffline(true);
    screen->quickMark(5120, u"present"_s);
    screen->quickMark(5121, u"absent"_s);
    screen->quickMark(5122, u"absent"_s);
    // Offline a mark stops being on its way once it is queued, so the screen's counter falls to 0
    // while the queue holds all three.
    ASSERT_TRUE(runUntil([this] { return screen->marksOnTheirWay() == 0 && repo->pendingCount() == 3; }));
    plugin->changeMark(session, 5120, "excused", "справка");
    plugin->removeEntry(session, 5121);
    repo->setOffline(false);
    plugin->refuseNext("local_kelmor_get_session", 503, 2);
    // The sync as a whole succeeds although no mark was accepted. The outcome is kept with each
    // mark, so the result alone does not say that the queue is empty.
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    ASSERT_EQ(repo->pendingCount(), 3) << "the teacher decides the first two on the sync screen";

    // Each card says what it waits for: the sync screen's words for a mark refused as it
    // stands, the server for the mark still on its way.
    const struct {
        qint64 user;
        // True means the server will settle the mark without the teacher; false means it stays
        // until the teacher decides. `decision` is filled just in the second case, while the words
        // for the first are expected on the page itself.
        bool waiting;
        QString shown;
    } cases[] = {
        {5120, false, u"На сервере другая отметка. Выберите, какую сохранить."_s},
        {5121, false, u"Участника больше нет в серверном журнале."_s},
        {5122, true, u"Ждёт подтверждения сервера"_s},
    };
    const auto entryOf = [this](qint64 user) {
        for (const QVariant &entry : screen->entries())
            if (entry.toMap().value(u"userId"_s).toLongLong() == user)
                return entry.toMap();
        return QVariantMap();
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        const QVariantMap entry = entryOf(c.user);
        ASSERT_FALSE(entry.isEmpty());
        EXPECT_EQ(entry.value(u"waiting"_s).toBool(), c.waiting);
        EXPECT_EQ(entry.value(u"decision"_s).toString(), c.waiting ? QString() : c.shown);
    }
    // The sync screen's own list is read to compare the wording: both screens must give the same
    // reason for the same mark. Its order follows the order in which the marks were made.
    const QVariantList offline = TeacherOfflineController(container, repo).items();
    ASSERT_EQ(offline.size(), 3);
    EXPECT_EQ(offline.value(0).toMap().value(u"error"_s).toString(), cases[0].shown);
    EXPECT_EQ(offline.value(1).toMap().value(u"error"_s).toString(), cases[1].shown);

    // The journal's cards on the page.
    harness = std::make_unique<QmlHarness>(kLooks[0].width, kLooks[0].height);
    setQmlScheduler(harness->engine(), scheduler);
    QQuickItem *root = harness->load(
        QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
        {{u"controller"_s, QVariant::fromValue<QObject *>(screen.get())},
         {u"page"_s, u"TeacherAttendanceScreen.qml"_s},
         {u"dark"_s, kLooks[0].dark},
         {u"terminal"_s, kLooks[0].terminal}});
    ASSERT_NE(root, nullptr) << harness->errors().toStdString();
    (void)harness->grab();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user);
        QQuickItem *card = harness->find(u"entry-%1"_s.arg(c.user));
        ASSERT_NE(card, nullptr);
        // Every card has a line with this name, so the search is limited to the one card; a search
        // of the whole page could return another student's line.
        QQuickItem *line = QmlHarness::findInItemTree(card, u"entryWaiting"_s);
        ASSERT_NE(line, nullptr);
        EXPECT_TRUE(line->isVisible());
        EXPECT_EQ(line->property("text").toString(), c.shown);
    }

    // Keeping the site's mark settles the first card: nothing is left to wait for.
    ASSERT_TRUE(runTask(repo->resolve(offline.value(0).toMap().value(u"key"_s).toString(), false)).isOk());
    EXPECT_TRUE(runUntil([this] {
        // The card is looked up again on each try, since settling the mark can replace the cards
        // and an item found earlier would no longer be valid.
        QQuickItem *card = harness->find(u"entry-5120"_s);
        return card && !QmlHarness::findInItemTree(card, u"entryWaiting"_s)->isVisible();
    }));
    harness.reset();
}

TEST_F(TeacherAttendanceLiveTest, ALateRefreshDoesNotBringBackAJournalTheTeacherLeft)
{
    start();
    screen->setTopic(u"Практика"_s);
    runTask(screen->openNow());
    ASSERT_TRUE(screen->hasSession()) << screen->error().toStdString();

    const auto reads = plugin->hold("local_kelmor_get_session");
    kelmor::testing::StartedTask<void> refreshing(screen->refreshNow());
    ASSERT_TRUE(runUntil([&] { return reads->arrived() == 1; }));
    // The refresh runs in the background, so the list of sessions can be shown meanwhile.
    screen->allSessions();
    ASSERT_FALSE(screen->hasSession());
    // The answer now arrives for a session that is no longer shown. The refresh must check that
    // before storing what it read, or the teacher would be thrown back from the list into the
    // journal.
    reads->release();
    refreshing.result();
    EXPECT_FALSE(screen->hasSession()) << "the journal left stays left";
}

TEST_F(TeacherAttendanceLiveTest, ASessionOpenedFromTheListShowsItsSavedCopyAtOnceWhileTheSiteHangs)
{
    start();
    screen->setTopic(u"Практика"_s);
    runTask(screen->openNow());
    ASSERT_TRUE(screen->hasSession()) << screen->error().toStdString();
    const qint64 id = screen->currentSession()->id;
    const auto statusOf = [this](qint64 user) {
        for (const AttendanceEntry &entry : screen->currentSession()->entries)
            if (entry.userid == user)
                return entry.status;
        return AttendanceStatus::unknown;
    };
    screen->allSessions();
    ASSERT_TRUE(runUntil([this] { return !screen->busy(); }));

    // The site hangs on the session's read: the saved journal is shown at once, usable.
    const auto reads = plugin->hold("local_kelmor_get_session");
    kelmor::testing::StartedTask<void> showing(screen->showSessionNow(id));
    // No events are processed between the start of the task and this check, so the saved copy has
    // to be shown before the task first waits for the site. A copy shown a moment later would fail
    // here.
    ASSERT_TRUE(screen->hasSession());
    EXPECT_EQ(screen->currentSession()->id, id);
    EXPECT_FALSE(screen->busy()) << "no control waits for the site";
    ASSERT_TRUE(runUntil([&] { return reads->arrived() == 1; }));

    // A mark made meanwhile is shown at once as waiting and kept on the computer.
    screen->quickMark(5121, u"absent"_s);
    EXPECT_EQ(statusOf(5121), AttendanceStatus::absent);
    EXPECT_TRUE(screen->session().value(u"pending"_s).toBool());
    EXPECT_EQ(screen->error(), QString());
    ASSERT_TRUE(runUntil([&] { return repo->pendingCount() == 1; }));

    // Shown again from the list before the site answers: the queued mark is still there.
    screen->allSessions();
    ASSERT_TRUE(runUntil([this] { return !screen->busy(); }));
    // A second showing starts while the first still waits for its read, so two answers for the
    // same session will arrive after the release. Neither may undo the mark.
    kelmor::testing::StartedTask<void> again(screen->showSessionNow(id));
    ASSERT_TRUE(screen->hasSession());
    // The copy saved earlier does not have this mark by itself; the queued mark has to be laid
    // over it each time it is shown, or the teacher would see the student unmarked and mark again.
    EXPECT_EQ(statusOf(5121), AttendanceStatus::absent) << "the saved copy carries the queued mark";
    EXPECT_FALSE(screen->busy());

    // The site answers: the mark goes once and the site's journal replaces the copy.
    reads->release();
    showing.result();
    again.result();
    ASSERT_TRUE(runUntil([&] { return screen->marksOnTheirWay() == 0 && repo->pendingCount() == 0; }));
    runTask(screen->refreshNow());
    EXPECT_EQ(statusOf(5121), AttendanceStatus::absent);
    EXPECT_FALSE(screen->session().value(u"pending"_s).toBool());
    // The site's journal is held in a variable because the search below takes both its iterators
    // from it; iterators from two separate calls would belong to different objects.
    const nlohmann::json onTheSite = plugin->session(id);
    const auto marked = std::find_if(onTheSite["entries"].begin(), onTheSite["entries"].end(),
                                     [](const nlohmann::json &entry) { return entry["userid"] == 5121; });
    ASSERT_NE(marked, onTheSite["entries"].end());
    EXPECT_EQ((*marked)["status"], "absent") << "the queued mark reached the site";
    // An absolute number is enough here, as this test makes no other mark. Showing the session
    // twice must not send the queued mark twice.
    EXPECT_EQ(moodle->callCount("local_kelmor_set_mark"), 1u) << "and only once";
    EXPECT_EQ(screen->error(), QString());
}

TEST_F(TeacherAttendanceLiveTest, OfflineALocalJournalIsKeptAndImportedOnceWhenTheSiteIsBack)
{
    // The roster of the next session's group, saved while online.
    start();
    ASSERT_TRUE(screen->group().has_value());
    // The request goes through the queue with the very course and group the next session will use.
    // The roster of another group would not help: the local journal opened below needs the
    // students of this one.
    const auto roster = runTask(repo->attendanceQueue().route(
        u"local_kelmor_get_roster"_s, {{u"courseid"_s, QString::number(MoodleAttendance::kCourse)},
                                       {u"groupid"_s, QString::number(*screen->group())}}));
    ASSERT_TRUE(roster.isOk());

    repo->setOffline(true);
    // The screen learns of the change through an event, so the events are delivered before its
    // mode and label are read.
    kelmor::testing::drainEvents();
    EXPECT_TRUE(screen->localMode());
    EXPECT_EQ(screen->openLabel(), u"Создать локальный журнал"_s);
    screen->setTopic(u"Без связи"_s);
    runTask(screen->openNow());
    ASSERT_TRUE(screen->hasSession()) << screen->error().toStdString();
    EXPECT_TRUE(screen->currentSession()->localonly);
    EXPECT_EQ(screen->session().value(u"state"_s).toString(), u"local"_s);
    EXPECT_TRUE(screen->session().value(u"pending"_s).toBool());

    // The journal on the page, in every look.
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        setQmlScheduler(harness->engine(), scheduler);
        // Advanced tools are switched on so that their being off cannot be the reason why the
        // actions checked below are hidden; the local journal has to hide them itself.
        runTask(container.read(teacherAppearanceProvider)->setAdvancedTools(true));
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(screen.get())},
             {u"page"_s, u"TeacherAttendanceScreen.qml"_s},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        ASSERT_NE(root, nullptr) << harness->errors().toStdString();
        harness->reduceMotion();
        (void)harness->grab();
        EXPECT_TRUE(harness->find(u"pendingNotice"_s)->isVisible());
        EXPECT_EQ(harness->find(u"codeHeading"_s)->property("text").toString(), u"Локальный журнал"_s);
        for (const char *hidden : {"closeAction", "projectionAction", "auditAction"})
            EXPECT_FALSE(harness->find(QString::fromUtf8(hidden))->isVisible()) << hidden;
        keepScreenshot(harness->grabPainted(), u"teacher-attendance-local"_s, look);
        // The window is dropped before the next look is built, while `screen` lives on: the same
        // controller serves one page after another.
        harness.reset();
    }

    // The id is taken before leaving the journal, since there is no current session afterwards; it
    // is then used to find the journal in the queue.
    const qint64 local = screen->currentSession()->id;
    screen->allSessions();
    ASSERT_TRUE(runUntil([this] { return !screen->busy(); }));
    const QVariantMap card = screen->history().value(0).toMap();
    EXPECT_TRUE(card.value(u"line"_s).toString().startsWith(u"На компьютере · "_s)) << card.value(u"line"_s).toString().toStdString();
    EXPECT_TRUE(repo->attendanceQueue().localJournal(local).has_value());
    EXPECT_EQ(card.value(u"state"_s).toString(), u"Ожидает импорта"_s);

    const std::size_t before = plugin->sessionCount();
    repo->setOffline(false);
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    // The second sync finds the import already done. If the first had left the journal in the
    // queue, the site would get another session and the count would rise by 2 instead of 1.
    ASSERT_TRUE(runTask(repo->sync()).isOk());
    EXPECT_EQ(plugin->sessionCount(), before + 1) << "imported once";
}

} // namespace
} // namespace kelmor::teacher::test
