// The three pages the attendance screen opens: the projected code with its countdown and
// its reads, the change history and the course summary; against a scripted transport, then
// the demonstration end to end through the application's window, in every look.

#include "teacher_app/presentation/attendance/teacher_attendance_audit_controller.h"
#include "teacher_app/presentation/attendance/teacher_attendance_controller.h"
#include "teacher_app/presentation/attendance/teacher_attendance_report_controller.h"
#include "teacher_app/presentation/attendance/teacher_projection_controller.h"

#include "core/attendance/attendance_csv.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/navigator.h"
#include "core/navigation/section_registry.h"
#include "core/navigation/routes.h"
#include "core/platform/clipboard.h"
#include "core/platform/save_path_dialog.h"
#include "core/state/core_providers.h"
#include "core/time/qml_one_shot.h"
#include "core/widgets/snack_bars.h"
#include "support/fake_clipboard.h"
#include "support/fake_lifecycle.h"
#include "support/fake_save_path_dialog.h"
#include "support/fake_scheduler.h"
#include "support/gate.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/qml_harness.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"
#include "support/temp_app_dir.h"
#include "support/test_container.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/presentation/kit/teacher_theme.h"

#include <QQuickItem>
#include <QQmlEngine>
#include <QtQml/qqml.h>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

namespace kelmor::teacher::test {
namespace {

using namespace Qt::StringLiterals;
using kelmor::testing::FakeClipboard;
using kelmor::testing::FakeLifecycle;
using kelmor::testing::FakeSavePathDialog;
using kelmor::testing::FakeScheduler;
using kelmor::testing::Gate;
using kelmor::testing::keepScreenshot;
using kelmor::testing::kLooks;
using kelmor::testing::Look;
using kelmor::testing::QmlHarness;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;

// Answers each function with its own reply, after the gate; records every call.
class ScriptedTransport final : public AttendanceTransport {
public:
    using Reply = Result<Json, AttendanceFailure>;

    // Keyed by function name. A reply stays in force until a test replaces it with
    // insert_or_assign, so repeated reads of one function get the same answer.
    std::map<QString, Reply> replies;
    // Calls of all functions share this one list in order of arrival, so an index passed to
    // param() counts across functions: an options read at 0 puts the report read after it at 1.
    std::vector<std::pair<QString, AttendanceParams>> calls;
    // Closing it holds calls after they are recorded and before their reply is looked up, which
    // lets a test observe a controller in the middle of a read.
    Gate gate;

    int count(const QString &function) const
    {
        return int(std::count_if(calls.begin(), calls.end(), [&](const auto &c) { return c.first == function; }));
    }
    // The index must belong to a call already made, since at() throws past the end. A parameter
    // that was not sent comes back as a null string, which also compares equal to an empty one.
    QString param(std::size_t call, const QString &name) const
    {
        for (const auto &[key, value] : calls.at(call).second)
            if (key == name)
                return value;
        return {};
    }

    // The order of steps matters to the tests: the call is recorded first, so count() includes a
    // read still held at the gate, and the reply is looked up after the wait, so the script in
    // force when the gate opens is the one that answers.
    QCoro::Task<Reply> call(QString function, AttendanceParams params) override
    {
        calls.emplace_back(function, params);
        // The coroutine waits on its own copy of the gate, kept in its frame across the
        // suspension, instead of on the member.
        const Gate waiting = gate;
        QCoro::Task<> passing = waiting.pass();
        co_await std::move(passing);
        const auto found = replies.find(function);
        // A function without a script fails like a lost connection instead of throwing, so a
        // forgotten reply shows up as a failed load on the screen under test.
        if (found == replies.end())
            co_return Reply::fail(ApiFailure(ApiFailureKind::network, u"нет ответа"_s));
        Reply answer = found->second; // a copy: the script answers as often as it is asked
        co_return answer;
    }
};

// These names are both the keys of the scripted replies and what count() compares with. A misspelt
// one still compiles and shows up as a network failure or a count of zero.
const QString kGet = u"local_kelmor_get_session"_s;
const QString kAudit = u"local_kelmor_get_audit"_s;
const QString kOptions = u"local_kelmor_get_options"_s;
const QString kReport = u"local_kelmor_get_report"_s;

// The sentence differs from the ones the controllers show, so a screen that passed the transport's
// text through would fail the comparisons of its error text.
ScriptedTransport::Reply offline()
{
    return ScriptedTransport::Reply::fail(ApiFailure(ApiFailureKind::network, u"Нет соединения с Moodle."_s));
}

qint64 epoch(const DateTime &moment)
{
    // Integer division drops the milliseconds: 1900 ms becomes 1 s. The session, the report bounds
    // and the expectations all go through whole seconds.
    return moment.millisecondsSinceEpoch() / 1000;
}

// Session 7 of six students, `present` of them present.
Json sessionJson(const DateTime &expires, std::optional<DateTime> serverTime, int present = 0, bool closed = false)
{
    // User ids run from 100 to 105 and the first `present` of them are marked: with 2, students
    // 100 and 101 are present and the confirmed line reads 2 of 6.
    Json entries = Json::array();
    for (int i = 0; i < 6; ++i)
        entries.push_back({{"userid", 100 + i}, {"fullname", "Студент " + std::to_string(i)},
                           {"status", i < present ? "present" : "unknown"}, {"revision", 0}, {"note", ""}});
    // Closing empties the code but leaves the expiry as given, so a closed session can still have
    // time left on its window. The projection test uses that to show that the flag alone ends it.
    Json session = {{"id", 7},           {"courseid", 22},           {"title", "Базы данных, лекция"},
                    {"expires", epoch(expires)}, {"closed", closed}, {"code", closed ? "" : "ABCD1234"},
                    {"groupname", ""},   {"entries", std::move(entries)}};
    // Without a server time the key is left out altogether, not sent as null or zero. That is the
    // input for which the countdown falls back to the device's clock.
    if (serverTime)
        session["servertime"] = epoch(*serverTime);
    return session;
}

AttendanceSession sessionOf(const Json &json)
{
    // Takes the parsed value without a check, so the JSON given here has to be a valid session.
    return AttendanceSession::fromJson(json).value();
}

class AttendanceViewsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Time must move solely when a test moves it, or the exact read counts and countdown
        // values below would depend on how long the event loop ran.
        scheduler->setAutoAdvance(false);
        container = kelmor::testing::makeContainer(
            {.scheduler = scheduler,
             .secureStore = std::make_shared<InMemorySecureStore>(),
             .preferences = kelmor::testing::openPreferences(dir.filePath(u"prefs.json"_s))});
        // The fakes go in before a test body builds its first controller, so that the controllers
        // find them when they read these providers.
        container->overrideWithValue<Clipboard>(clipboardProvider, clipboard);
        container->overrideWithValue<SavePathDialog>(savePathDialogProvider, saveDialog);
        container->overrideWithValue<AppLifecycle>(appLifecycleProvider, lifecycle);
    }

    void TearDown() override
    {
        // Detached tasks are finished first because they may still use the container, which is
        // closed next.
        kelmor::testing::awaitDetachedTasks();
        kelmor::testing::closeApplication(container);
    }

    void seconds(int n)
    {
        // Goes second by second and drains the event loop after each, so a read started by one
        // tick can run before the next tick falls due. A single jump would give it no such turn.
        for (int i = 0; i < n; ++i) {
            scheduler->advanceBy(std::chrono::seconds(1));
            kelmor::testing::drainEvents();
        }
    }

    kelmor::testing::TempAppDir dir;
    // Tests that leave the clock alone start from this moment. The keyboard test's default period,
    // 03.08.2026 to 01.09.2026, follows from this date.
    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(DateTime::utc(2026, 9, 1, 9, 0));
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::shared_ptr<FakeSavePathDialog> saveDialog = std::make_shared<FakeSavePathDialog>();
    std::shared_ptr<FakeLifecycle> lifecycle = std::make_shared<FakeLifecycle>();
    std::shared_ptr<ScriptedTransport> transport = std::make_shared<ScriptedTransport>();
    // Members are initialised in the order they are declared, so this has to stay below the
    // transport it is built from.
    std::shared_ptr<AttendanceApi> api = std::make_shared<AttendanceApi>(transport);
    // Declared last and so destroyed first, while the fakes and the temporary directory it was
    // given still exist.
    std::unique_ptr<state::ProviderContainer> container;
};

// ---------------------------------------------------------------------------------------
// The projection

TEST_F(AttendanceViewsTest, TheCountdownRunsOnTheServersClock)
{
    // The device's clock runs three minutes ahead of the server's.
    const struct {
        const char *name;
        // The expiry after the server's time, which the session carries or not.
        int expiresAfter;
        // When false, the session carries no server time and its expiry is counted from the
        // device's clock instead.
        bool serverTime;
        // Seconds to move on, then the countdown shown ("" for the window over).
        std::vector<std::pair<int, QString>> steps;
    } cases[] = {
        {"125 s after the server time", 125, true,
         {{0, u"2:05"_s}, {1, u"2:04"_s}, {1, u"2:03"_s}, {122, u"0:01"_s}, {1, u""_s}}},
        {"15 minutes ahead", 15 * 60, true, {{0, u"10:00"_s}, {300, u"10:00"_s}, {1, u"9:59"_s}}},
        {"no server time: the device's clock", 90, false, {{0, u"1:30"_s}, {30, u"1:00"_s}}},
    };
    // In the background: no read re-anchors the countdown, which runs on all the same.
    lifecycle->set(AppLifecycleState::hidden);
    // The three cases share one scheduler, so the clock keeps the time the earlier ones used up:
    // 125 s after the first, 426 s after the second.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const DateTime device = scheduler->now();
        // With the device at 9:00 the server is at 8:57, and an expiry 125 s on falls at 8:59:05.
        // By the device's clock that is already past, so showing 2:05 proves that the server's
        // time is used.
        const DateTime server = device.subtract(std::chrono::minutes(3));
        const DateTime anchor = c.serverTime ? server : device;
        // In the second case 900 s remain but 10:00 is shown, the most the countdown displays.
        // After 300 s exactly 600 remain, still 10:00, and one second later it reads 9:59.
        // Counting by the device's clock would give 7:00 at the second step.
        const Json session = sessionJson(anchor.add(std::chrono::seconds(c.expiresAfter)),
                                         c.serverTime ? std::optional(server) : std::nullopt);
        TeacherProjectionController screen(*container, api, sessionOf(session), false);
        // The waits add up. In the first case 0 + 1 + 1 + 122 + 1 makes 125 s, so the last step
        // lands exactly on the expiry and finds the window over, not at 0:00.
        for (const auto &[wait, shown] : c.steps) {
            seconds(wait);
            if (shown.isEmpty()) {
                EXPECT_FALSE(screen.codeVisible());
                EXPECT_EQ(screen.offText(), u"Приём отметок завершён"_s);
                EXPECT_TRUE(screen.chips().isEmpty());
            } else {
                EXPECT_TRUE(screen.codeVisible());
                EXPECT_EQ(screen.countdown(), shown);
                // The eight characters of the code are shown as two pieces of four. Once the
                // window is over there are no pieces at all.
                EXPECT_EQ(screen.chips(), QStringList({u"ABCD"_s, u"1234"_s}));
            }
        }
    }
    // The cases together ran 456 s, many times the ten-second interval, and the hidden application
    // kept each due read from starting.
    EXPECT_EQ(transport->count(kGet), 0);

    // A read anchors the countdown; the wall clock moved minutes away afterwards changes
    // nothing, and neither does the next read with the same server time plus the wait.
    const DateTime device = scheduler->now();
    const DateTime server = device.subtract(std::chrono::minutes(3));
    // The application is still hidden here, so the sole read of this part is the explicit
    // refreshNow() and the five seconds below add none.
    const Json fresh = sessionJson(server.add(std::chrono::seconds(200)), server);
    transport->replies.insert_or_assign(kGet, ScriptedTransport::Reply::ok(fresh));
    TeacherProjectionController screen(*container, api, sessionOf(fresh), false);
    runTask(screen.refreshNow());
    EXPECT_EQ(screen.countdown(), u"3:20"_s);
    // setNow() shifts the wall clock without letting time pass, unlike seconds(). Seven minutes
    // forward would have used up the 200 s if the countdown compared wall times, and thirty
    // minutes back would have lengthened it. Just the five seconds that really elapse count: 3:20
    // becomes 3:15.
    scheduler->setNow(device.add(std::chrono::minutes(7)));
    EXPECT_EQ(screen.countdown(), u"3:20"_s);
    seconds(5);
    EXPECT_EQ(screen.countdown(), u"3:15"_s);
    scheduler->setNow(device.subtract(std::chrono::minutes(30)));
    EXPECT_EQ(screen.countdown(), u"3:15"_s);

    EXPECT_EQ(projectionRemainingSeconds(server.add(std::chrono::milliseconds(1900)), server), 1)
        << "truncated, not rounded";
    // A server time past the expiry gives zero instead of a negative number of seconds.
    EXPECT_EQ(projectionRemainingSeconds(server, server.add(std::chrono::seconds(5))), 0);
}

TEST_F(AttendanceViewsTest, TheProjectionReadsEveryTenthSecondWhenItMay)
{
    // Here the server and the device agree, so the clock offset plays no part in the counts below.
    const DateTime server = scheduler->now();
    const Json first = sessionJson(server.add(std::chrono::minutes(10)), server);
    transport->replies.insert_or_assign(kGet, ScriptedTransport::Reply::ok(first));
    TeacherProjectionController screen(*container, api, sessionOf(first), false);

    // Nine seconds and then one pin the boundary: opening the page does not read by itself, since
    // the session is handed in, and the first read falls exactly on the tenth second.
    seconds(9);
    EXPECT_EQ(transport->count(kGet), 0);
    seconds(1);
    EXPECT_EQ(transport->count(kGet), 1) << "the first read 10 s after opening";
    seconds(10);
    EXPECT_EQ(transport->count(kGet), 2);

    // Not in the foreground: no read, the countdown goes on.
    lifecycle->set(AppLifecycleState::hidden);
    const QString before = screen.countdown();
    seconds(20);
    EXPECT_EQ(transport->count(kGet), 2);
    EXPECT_NE(screen.countdown(), before);
    lifecycle->set(AppLifecycleState::resumed);
    // Exactly one more read: the tick at 50 s. A read on resuming in addition to the tick would
    // make the count 4.
    seconds(10);
    EXPECT_EQ(transport->count(kGet), 3);

    // A read held at the gate: the ticks that fall due meanwhile start none.
    transport->gate.close();
    seconds(10);
    // The held read is already counted, because the transport records a call before it waits at
    // the gate.
    EXPECT_EQ(transport->count(kGet), 4);
    EXPECT_TRUE(screen.busy());
    // A refresh by hand while a read is in flight is dropped as well. Together with the two ticks
    // due in the next 20 s it leaves the count at 4.
    screen.refresh();
    seconds(20);
    EXPECT_EQ(transport->count(kGet), 4);
    transport->gate.open();
    // The read finishes in the event loop after the gate opens, so the test waits for it before
    // changing the script, or the held call could pick up the offline reply.
    ASSERT_TRUE(runUntil([&] { return !screen.busy(); }));

    // A failure keeps the last session and shows its own sentence; the next good read
    // brings the code back with the raised count.
    transport->replies.insert_or_assign(kGet, offline());
    runTask(screen.refreshNow());
    EXPECT_TRUE(screen.failed());
    // The code is hidden although its window still has minutes to run, because the failed read
    // left the session unconfirmed.
    EXPECT_FALSE(screen.codeVisible());
    EXPECT_EQ(screen.offText(), u"Не удалось проверить занятие. Обновите данные."_s);
    // The earlier reads all answered with the same JSON, so the session kept after the failure
    // equals the one the page was opened with.
    EXPECT_EQ(screen.currentSession(), sessionOf(first));
    EXPECT_EQ(screen.confirmedLine(), u"Отметились: 0 из 6"_s);
    // 80 s have passed by now, so the server time is taken from the scheduler afresh while the
    // expiry stays at ten minutes from the start. That leaves 520 s in the window.
    transport->replies.insert_or_assign(kGet, ScriptedTransport::Reply::ok(
        sessionJson(server.add(std::chrono::minutes(10)), scheduler->now(), 2)));
    runTask(screen.refreshNow());
    EXPECT_FALSE(screen.failed());
    EXPECT_TRUE(screen.codeVisible());
    EXPECT_EQ(screen.confirmedLine(), u"Отметились: 2 из 6"_s);

    // Closed elsewhere: the window is over after the next read, with that read's count.
    transport->replies.insert_or_assign(kGet, ScriptedTransport::Reply::ok(
        sessionJson(server.add(std::chrono::minutes(10)), scheduler->now(), 3, true)));
    // The expiry in this reply still lies in the future, so it is the closed flag that ends the
    // window. The count comes from the same read: 3 of 6 instead of the earlier 2.
    runTask(screen.refreshNow());
    EXPECT_FALSE(screen.codeVisible());
    EXPECT_EQ(screen.offText(), u"Приём отметок завершён"_s);
    EXPECT_EQ(screen.confirmedLine(), u"Отметились: 3 из 6"_s);
}

// ---------------------------------------------------------------------------------------
// The change history

Json auditEvent(qint64 id, const char *action, const char *student, const char *from, const char *to,
                const char *note = "")
{
    // The events share one actor and one time, so the ids and their order on the page are what the
    // history test can tell them apart by.
    return {{"id", id},         {"actor", "Петров П. П."}, {"student", student}, {"action", action},
            {"oldstatus", from}, {"newstatus", to},        {"note", note},       {"timecreated", 1788253200}};
}

// The first page ends with nextbeforeid 7, which becomes the beforeid of the second request. The
// second page repeats event 7 on purpose and ends with 0, meaning nothing earlier is left.
TEST_F(AttendanceViewsTest, TheHistoryPagesBackWithoutRepeatsAndNamesEveryEvent)
{
    const Json firstPage = {{"events",
                             {auditEvent(9, "correction", "Соколова Анна", "present", "absent", "ушла"),
                              auditEvent(8, "checkin", "Соколова Анна", "unknown", "present"),
                              auditEvent(7, "fixup", "Иванов Иван", "absent", "sick")}},
                            {"nextbeforeid", 7}};
    const Json secondPage = {{"events",
                              {auditEvent(7, "fixup", "Иванов Иван", "absent", "sick"),
                               auditEvent(6, "import", "", "", ""), auditEvent(5, "close", "", "", ""),
                               auditEvent(4, "open", "", "", "")}},
                             {"nextbeforeid", 0}};
    transport->replies.insert_or_assign(kAudit, ScriptedTransport::Reply::ok(firstPage));
    TeacherAttendanceAuditController screen(*container, api, 7, false);
    // The controller starts its first load when it is constructed, so its reply must be scripted
    // before that, and the test waits here before reading the result.
    ASSERT_TRUE(runUntil([&] { return !screen.busy(); }));
    EXPECT_TRUE(screen.hasEarlier());
    // The newest page is asked for with a beforeid of 0.
    EXPECT_EQ(transport->param(0, u"beforeid"_s), u"0"_s);

    // Replaced only after the first load has finished, since the transport answers with whatever
    // is scripted at that moment.
    transport->replies.insert_or_assign(kAudit, ScriptedTransport::Reply::ok(secondPage));
    // true asks for the page before the ones held and appends it; false, used further down, reads
    // the newest page again.
    runTask(screen.loadNow(true));
    EXPECT_EQ(transport->param(1, u"beforeid"_s), u"7"_s);
    EXPECT_FALSE(screen.hasEarlier());
    std::vector<qint64> ids;
    for (const AttendanceAudit &event : screen.auditEvents())
        ids.push_back(event.id);
    // Three events and four more make six, because the repeated event 7 is kept once and in its
    // first place.
    EXPECT_EQ(ids, (std::vector<qint64>{9, 8, 7, 6, 5, 4}));

    const QVariantList cards = screen.events();
    const struct {
        int card;
        QString title;
        QString change;
        QString note;
    } expected[] = {
        {0, u"Отметка исправлена"_s, u"Соколова Анна: Присутствует → Отсутствует"_s, u"Причина: ушла"_s},
        {1, u"Студент подтвердил присутствие"_s, u"Соколова Анна: Не отмечен → Присутствует"_s, u""_s},
        {2, u"Отметка исправлена"_s, u"Иванов Иван: Отсутствует → sick"_s, u""_s},
        {3, u"Импортирован офлайн-журнал"_s, u""_s, u""_s},
        {4, u"Отметка завершена"_s, u""_s, u""_s},
        {5, u"Занятие открыто"_s, u""_s, u""_s},
    };
    // The third card covers values beyond the usual ones: the action "fixup" gets the same title
    // as a correction, and the status "sick" is shown as it came. The import, close and open
    // events have no student and so no line of change.
    for (const auto &e : expected) {
        SCOPED_TRACE(e.card);
        const QVariantMap card = cards.value(e.card).toMap();
        EXPECT_EQ(card.value(u"title"_s).toString(), e.title);
        EXPECT_EQ(card.value(u"change"_s).toString(), e.change) << "no student line without a student";
        EXPECT_EQ(card.value(u"note"_s).toString(), e.note);
        EXPECT_EQ(card.value(u"actor"_s).toString(), u"Кто: Петров П. П."_s);
    }

    // A failed refresh keeps what was read and offers the retry.
    transport->replies.insert_or_assign(kAudit, offline());
    runTask(screen.loadNow(false));
    EXPECT_EQ(screen.error(), TeacherAttendanceAuditController::kFailure);
    // The six events of both pages survive, which means a refresh must not clear the list before
    // its reply has arrived.
    EXPECT_EQ(screen.auditEvents().size(), 6u);
    EXPECT_FALSE(screen.empty());
    // A successful but empty answer does replace the list. Together with the failure above it
    // shows that an empty history is reported after a good read and not after a failed one.
    transport->replies.insert_or_assign(kAudit, ScriptedTransport::Reply::ok(Json{{"events", Json::array()}, {"nextbeforeid", 0}}));
    runTask(screen.loadNow(false));
    EXPECT_EQ(screen.error(), QString());
    EXPECT_TRUE(screen.empty());
}

TEST(AttendanceAuditMomentTest, TheMediumDateAndTheTwentyFourHourTime)
{
    // The moment is shown in local time, so the zone is fixed: Moscow is three hours ahead of UTC,
    // which turns 15:05 into 18:05 on any machine.
    const kelmor::test::ScopedTimeZone zone("Europe/Moscow");
    EXPECT_EQ(attendanceAuditMoment(DateTime::utc(2026, 9, 1, 15, 5)), u"1 сент. 2026 · 18:05"_s);
}

// ---------------------------------------------------------------------------------------
// The course summary

Json reportRow(qint64 user, const char *name, int present, int partial, int late, int excused, int absent,
               int unknown)
{
    // The six counts are passed by position: present, partial, late, excused, absent, unknown.
    // They are all ints, so swapping two compiles and quietly changes the expected share.
    return {{"userid", user},   {"fullname", name}, {"present", present}, {"partial", partial},
            {"late", late},     {"excused", excused}, {"absent", absent}, {"unknown", unknown}};
}

// Attended is present plus partial plus late, and the divisor adds the absences; excused and
// unmarked stay out of both. So 2 present and 1 absent give 2 of 3, 67%, whatever the 3 excused
// and 4 unmarked say.
TEST(AttendanceReportRulesTest, TheShareCountsOnlyMarksThatSayPresentOrAbsent)
{
    const struct {
        const char *name;
        Json row;
        QString share;
    } cases[] = {
        {"2 present, 1 absent, 3 excused, 4 unmarked", reportRow(1, "А", 2, 0, 0, 3, 1, 4),
         u"Был на 67% занятий с известной отметкой, включая частичное присутствие. Это не доля времени на парах."_s},
        {"1 of 8", reportRow(2, "Б", 1, 0, 0, 0, 7, 0),
         u"Был на 13% занятий с известной отметкой, включая частичное присутствие. Это не доля времени на парах."_s},
        {"a half rounds up: 1 of 40", reportRow(3, "В", 0, 1, 0, 0, 39, 0),
         u"Был на 3% занятий с известной отметкой, включая частичное присутствие. Это не доля времени на парах."_s},
        {"late and partial count as attended", reportRow(4, "Г", 0, 1, 1, 0, 0, 0),
         u"Был на 100% занятий с известной отметкой, включая частичное присутствие. Это не доля времени на парах."_s},
        {"only excused and unmarked", reportRow(5, "Д", 0, 0, 0, 2, 0, 3),
         u"Доля присутствия: пока нет выставленных отметок"_s},
    };
    // 1 of 8 is 12.5% and becomes 13, 1 of 40 is 2.5% and becomes 3; rounding halves to the even
    // number would give 12 and 2. With only excused and unmarked sessions the divisor is zero, and
    // a sentence takes the place of a percentage.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(attendanceShareLine(AttendanceReportRow::fromJson(c.row).value()), c.share);
    }
}

TEST(AttendanceReportRulesTest, APeriodIsCalendarDaysUnderAYear)
{
    {
        // Across the autumn clock change: still 30 calendar days from local midnight.
        const kelmor::test::ScopedTimeZone zone("Europe/Berlin");
        // The end of a period is exclusive: 12 October up to 11 November holds 20 + 10 = 30 days.
        // They last 721 hours here because the clocks go back on 25 October, so subtracting 30
        // times 24 hours would start at 01:00 on the first day, not at midnight.
        EXPECT_EQ(lastThirtyDays(QDate(2026, 11, 10)), (AttendancePeriod{QDate(2026, 10, 12), QDate(2026, 11, 11)}));
    }
    // The limit is on the distance between the two chosen days: a last day 369 days after the
    // first is accepted, 370 is not. Choosing the same day twice is a distance of zero and a valid
    // period.
    const QDate first(2025, 1, 1);
    const struct {
        const char *name;
        QDate last;
        bool accepted;
    } ranges[] = {
        {"one day", first, true},
        {"1 January to 31 December", QDate(2025, 12, 31), true},
        {"369 days on", first.addDays(369), true},
        {"370 days on", first.addDays(370), false},
        {"the end before the start", first.addDays(-1), false},
    };
    for (const auto &r : ranges) {
        SCOPED_TRACE(r.name);
        // Both kinds of refusal, too long and end before start, come back as an empty optional
        // without saying which.
        const std::optional<AttendancePeriod> period = chosenAttendancePeriod(first, r.last);
        EXPECT_EQ(period.has_value(), r.accepted);
        if (period) {
            // The chosen last day belongs to the period, so the exclusive end is the day after it.
            EXPECT_EQ(period->until, r.last.addDays(1));
        }
    }

    // Today is handed in, so the bounds do not move with the real date. The 16th itself is
    // accepted as an end and the 17th is not; at the other end 31.12.2019 lies just before the
    // earliest date allowed.
    const QDate today(2026, 12, 16);
    const struct {
        const char *name;
        QString start, end;
        bool startError, endError;
        QString error;
    } typed[] = {
        {"a good range", u"01.12.2026"_s, u"16.12.2026"_s, false, false, u""_s},
        {"the start equal to the end", u"05.12.2026"_s, u"05.12.2026"_s, false, false, u""_s},
        {"the end before the start", u"10.12.2026"_s, u"09.12.2026"_s, false, false,
         u"Конец периода должен быть не раньше начала."_s},
        {"not a date", u"31.02.2026"_s, u"16.12.2026"_s, true, false, u""_s},
        {"before 2020", u"31.12.2019"_s, u"16.12.2026"_s, true, false, u""_s},
        {"after today", u"01.12.2026"_s, u"17.12.2026"_s, false, true, u""_s},
    };
    for (const auto &t : typed) {
        SCOPED_TRACE(t.name);
        // Problems with a single date are reported on its own field, and the shared error speaks
        // of the pair. The reversed range therefore has two good fields and one shared error,
        // while 31.02.2026 sets the start's error alone.
        const TypedAttendancePeriod read = readTypedAttendancePeriod(t.start, t.end, today);
        EXPECT_EQ(!read.startError.isEmpty(), t.startError);
        EXPECT_EQ(!read.endError.isEmpty(), t.endError);
        EXPECT_EQ(read.error, t.error);
    }
    // Either condition is enough: a width of 600 fits the month grid even at double text size, and
    // a narrower page fits it while the text scale is at most 24/18, about 1.33. At 599 and 1.4
    // both fail and the dialog with typed dates is used.
    EXPECT_TRUE(TeacherAttendanceReportController::rangePickerFitsFor(600, 2.0));
    EXPECT_TRUE(TeacherAttendanceReportController::rangePickerFitsFor(400, 24.0 / 18));
    EXPECT_FALSE(TeacherAttendanceReportController::rangePickerFitsFor(599, 1.4));
}

class AttendanceReportTest : public AttendanceViewsTest {
protected:
    void SetUp() override
    {
        // The base comes first. The replies are then in place before a test builds the report
        // controller, which loads as soon as it is constructed.
        AttendanceViewsTest::SetUp();
        transport->replies.insert_or_assign(kOptions, ScriptedTransport::Reply::ok(
            Json{{"version", 3}, {"wholecourse", true}, {"groups", {{{"id", 401}, {"name", "ИВТ-1"}}}}}));
        // The third row has no marks whatsoever. It must still be counted among the students and
        // appear in the CSV.
        transport->replies.insert_or_assign(kReport, ScriptedTransport::Reply::ok(
            Json{{"sessions", 10},
                 {"rows",
                  {reportRow(5120, "Соколова Анна", 2, 0, 0, 3, 1, 4), reportRow(5121, "Петров Иван", 1, 0, 0, 0, 7, 2),
                   reportRow(5122, "Анисимов Пётр", 0, 0, 0, 0, 0, 0)}}}));
    }
};

TEST_F(AttendanceReportTest, TheSummaryLoadsItsPeriodAndGroupAndKeepsEveryRowInTheCsv)
{
    // The period is sent as local midnights, so the zone is fixed. It is also one whose clocks
    // change inside the thirty days.
    const kelmor::test::ScopedTimeZone zone("Europe/Berlin");
    scheduler->setNow(DateTime::utc(2026, 11, 10, 9, 0));
    TeacherAttendanceReportController screen(*container, api, {22, u"Базы данных"_s, u"БД"_s}, false);
    ASSERT_TRUE(runUntil([&] { return !screen.busy(); }));
    // A load makes two calls, the options and then the report, which is why the report's
    // parameters are read at odd indexes: 1 here, 3 after the group is chosen.
    ASSERT_EQ(transport->calls.size(), 2u);
    EXPECT_EQ(transport->param(1, u"from"_s), QString::number(epoch(DateTime::local(2026, 10, 12))));
    // The request carries the exclusive end, midnight of 11 November, while the text below names
    // the last day included, 10 November.
    EXPECT_EQ(transport->param(1, u"until"_s), QString::number(epoch(DateTime::local(2026, 11, 11))));
    EXPECT_EQ(transport->param(1, u"groupid"_s), u"0"_s);
    EXPECT_EQ(screen.periodText(), u"12.10.2026 — 10.11.2026"_s);
    EXPECT_EQ(screen.summaryLine(), u"Занятий: 10 · Студентов: 3"_s);
    // One entry for the whole course, at index 0 and sent as group id 0, and one for the single
    // group in the options.
    EXPECT_EQ(screen.groupItems().size(), 2);

    // The search narrows the cards; the copy and the file hold every row.
    screen.setSearch(u"  АННА "_s);
    ASSERT_EQ(screen.rows().size(), 1);
    EXPECT_EQ(screen.rows()[0].toMap().value(u"counts"_s).toStringList().join(u" "_s),
              u"Не отмечен: 4 Присутствует: 2 Часть пары: 0 Опоздал: 0 Уважительная причина: 3 Отсутствует: 1"_s);
    screen.copy();
    // Compared while the search is still narrowing the cards to one row, so this shows that the
    // copy is made from the report and not from the rows on screen.
    EXPECT_EQ(clipboard->current, screen.report()->toCsv());
    EXPECT_TRUE(clipboard->current.contains(u"Петров Иван"_s) && clipboard->current.contains(u"Анисимов Пётр"_s));
    EXPECT_EQ(container->read(snackBarsProvider)->text(), TeacherAttendanceReportController::kCopied);
    // The fake dialog needs its answer before the save starts, because saveNow() asks for the path
    // and then writes to it.
    saveDialog->answer = FakeSavePathDialog::Answer::ok(dir.filePath(u"summary.csv"_s));
    runTask(screen.saveNow());
    ASSERT_EQ(saveDialog->requests.size(), 1u);
    EXPECT_EQ(saveDialog->requests[0].proposedFileName, u"attendance-course-22.csv"_s);
    // The file begins with three bytes that the copied text does not have, so they are skipped
    // before the rest is compared.
    EXPECT_EQ(dir.readFile(u"summary.csv"_s).mid(3), screen.report()->toCsv().toUtf8());

    // A group: its id goes with the request.
    screen.setGroupIndex(1);
    // Choosing a group starts a load by itself. It reads the options again too, which brings the
    // total to four calls.
    ASSERT_TRUE(runUntil([&] { return !screen.busy(); }));
    ASSERT_EQ(transport->calls.size(), 4u) << screen.error().toStdString();
    EXPECT_EQ(transport->param(3, u"groupid"_s), u"401"_s);
    EXPECT_EQ(screen.groupIndex(), 1);

    // A chosen period of 370 days or more is refused before any request (once the copy's
    // and the save's snack bars have gone).
    scheduler->advanceBy(std::chrono::seconds(10));
    const std::size_t calls = transport->calls.size();
    // 1 January 2025 plus 370 days is 6 January 2026, the first end that is refused. The number of
    // calls is compared at once, without waiting, as nothing may have been started.
    screen.choosePeriod(u"2025-01-01"_s, u"2026-01-06"_s);
    EXPECT_EQ(transport->calls.size(), calls);
    EXPECT_EQ(container->read(snackBarsProvider)->text(), TeacherAttendanceReportController::kTooLong);
    screen.choosePeriod(u"2025-01-01"_s, u"2025-12-31"_s);
    ASSERT_TRUE(runUntil([&] { return !screen.busy(); }));
    EXPECT_EQ(screen.periodText(), u"01.01.2025 — 31.12.2025"_s);
    // The accepted period adds two calls after the ones counted before: the options at `calls` and
    // the report at `calls + 1`.
    EXPECT_EQ(transport->param(calls + 1, u"until"_s), QString::number(epoch(DateTime::local(2026, 1, 1))));

    // A failed load shows no report and keeps the options; the retry brings it back.
    transport->replies.insert_or_assign(kReport, offline());
    runTask(screen.loadNow());
    // Unlike the projection and the history, the summary drops its old result on a failure, so
    // figures of another period or group cannot stay under the new heading.
    EXPECT_FALSE(screen.hasReport());
    EXPECT_EQ(screen.error(), TeacherAttendanceReportController::kFailure);
    EXPECT_TRUE(screen.hasOptions());
    EXPECT_EQ(screen.groupItems().size(), 2);
    transport->replies.insert_or_assign(kOptions, offline());
    // Now both functions fail, and the group list is still there for the next attempt.
    runTask(screen.loadNow());
    EXPECT_TRUE(screen.hasOptions()) << "a failed read of the options keeps the ones held";

    // Back to the last 30 days.
    screen.lastThirty();
    ASSERT_TRUE(runUntil([&] { return !screen.busy(); }));
    // Both replies are still the offline ones, so the period changes even though the load behind
    // it fails. The clock has moved just seconds within 10 November, which gives the same thirty
    // days as at the start.
    EXPECT_EQ(screen.periodText(), u"12.10.2026 — 10.11.2026"_s);
}

// ---------------------------------------------------------------------------------------
// The demonstration through the application's window, and the pages in every look

class AttendanceViewsDemoTest : public AttendanceViewsTest {
protected:
    void SetUp() override
    {
        AttendanceViewsTest::SetUp();
        // The demo repository runs on the test's scheduler, so its session expiries and the
        // projection's countdown move together under seconds().
        repo = std::make_shared<DemoTeacherRepository>(
            DemoTeacherRepository::Dependencies{scheduler, ServiceEndpoints::releaseDefaults()});
        runTask(container->read(teacherAppearanceProvider)->setAdvancedTools(true));
    }

    void TearDown() override
    {
        // The order runs from the user to the used: the navigator is attached to an item of the
        // window, and the window's pages work with controllers and providers of the container that
        // the base closes last.
        navigator.reset();
        harness.reset();
        AttendanceViewsTest::TearDown();
    }

    // The application's window with the attendance screen of course 22 and an open session.
    TeacherAttendanceController *showApp(int width = 480, int height = 854)
    {
        // Returns the open attendance screen or null, so callers check the pointer before they use
        // it. A missing window is reported here with the errors QML gave.
        harness = std::make_unique<QmlHarness>(width, height);
        // Set before the window is loaded, so that timers created while it loads already run on
        // the fake clock.
        setQmlScheduler(harness->engine(), scheduler);
        EXPECT_NE(harness->load(u"KelmorApp.qml"_s), nullptr) << harness->errors().toStdString();
        navigator = container->read(navigatorProvider);
        navigator->registerRoute(u"covering"_s, modulePage(u"ComingLaterPage.qml"_s));
        // The navigator can push pages only once it has the window's stack, so this comes after
        // the load and before open().
        navigator->attach(harness->find(u"rootStack"_s));
        TeacherAttendanceController *screen =
            TeacherAttendanceController::open(*container, repo, {22, u"Базы данных"_s, u"БД"_s});
        EXPECT_NE(screen, nullptr);
        if (screen) {
            EXPECT_TRUE(runUntil([screen] { return !screen->busy(); }));
            runTask(screen->openNow());
        }
        return screen;
    }

    // A page of the module with its controller, in `look`.
    QQuickItem *showPage(QObject *controller, const QString &page, const Look &look)
    {
        // Replaces the previous window. The controller is borrowed, not owned, so callers reset
        // the harness before the controller leaves its scope.
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        setQmlScheduler(harness->engine(), scheduler);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue(controller)}, {u"page"_s, page}, {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        EXPECT_NE(root, nullptr) << harness->errors().toStdString();
        harness->reduceMotion();
        return root;
    }

    QQuickItem *item(const QString &name) const { return harness->find(name); }
    QString text(const QString &name) const
    {
        QQuickItem *found = item(name);
        // A missing item gives a marker instead of an empty string, so a comparison with empty
        // text cannot pass just because the item was not found.
        return found ? found->property("text").toString() : u"<none>"_s;
    }
    // The ASSERT checks inside return from this helper and not from the test, so after a failed
    // click the test goes on and its next expectation fails too.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        ASSERT_TRUE(runUntil([target] { return target->isVisible(); })) << name.toStdString();
        (void)harness->grab();
        // Computed after the first grab, which renders a frame, so that the position comes from an
        // up-to-date layout. The second grab renders the effect of the click.
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
        (void)harness->grab();
    }
    // A flag of the summary page (its pickers are popups, outside the item tree).
    bool pageFlag(const QString &name) const
    {
        QQuickItem *page = item(u"teacherAttendanceReportScreen"_s);
        // False also when the page itself is missing, so waiting for a flag to clear does not
        // prove that the page is still there.
        return page && page->property(name.toUtf8().constData()).toBool();
    }
    void key(Qt::Key pressed) { QTest::keyClick(&harness->window(), pressed); }
    QString focused() const
    {
        QQuickItem *now = harness->window().activeFocusItem();
        // Empty both when nothing has the focus and when the focused item has no object name.
        return now ? now->objectName() : QString();
    }

    std::shared_ptr<DemoTeacherRepository> repo;
    std::unique_ptr<QmlHarness> harness;
    std::shared_ptr<Navigator> navigator;
};

TEST_F(AttendanceViewsDemoTest, ACheckInShowsOnTheProjectionInTheHistoryAndInTheSummary)
{
    TeacherAttendanceController *screen = showApp();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->hasSession());
    // A copy, kept for its id and code: the screen's own session changes during the test, and
    // closing it would empty the code.
    const AttendanceSession opened = *screen->currentSession();

    click(u"projectionAction"_s);
    ASSERT_EQ(navigator->currentRoute(), routes::teacherAttendanceCode);
    EXPECT_EQ(text(u"confirmedLine"_s), u"Отметились: 0 из 6"_s);
    EXPECT_EQ(text(u"countdown"_s), u"Осталось 5:00"_s);
    EXPECT_EQ(text(u"codePiece0"_s), opened.code.left(4));

    // The demo student checks in; the count rises at the next tenth tick, not before.
    ASSERT_TRUE(runTask(repo->studentAttendance().checkIn(opened.id, opened.code)).isOk());
    seconds(9);
    EXPECT_EQ(text(u"confirmedLine"_s), u"Отметились: 0 из 6"_s);
    EXPECT_EQ(text(u"countdown"_s), u"Осталось 4:51"_s);
    seconds(1);
    // The countdown changes on the tick itself, but the count arrives with the answer to a read,
    // so it is waited for.
    ASSERT_TRUE(runUntil([&] { return text(u"confirmedLine"_s) == u"Отметились: 1 из 6"_s; }));

    // Covered by another page: no read until it is on top again.
    navigator->push(u"covering"_s);
    // The covered page stays in the stack, so it can still be found by name and its controller
    // observed while another page is on top.
    auto *projection = qobject_cast<TeacherProjectionController *>(
        harness->find(u"teacherProjectionScreen"_s)->property("controller").value<QObject *>());
    ASSERT_NE(projection, nullptr);
    const AttendanceSession seen = projection->currentSession();
    // Closed in the repository first, so that a read during the next 20 s, in which two would
    // normally fall due, would change the session and break the comparison.
    ASSERT_TRUE(runTask(repo->attendance().close(opened.id)).isOk());
    seconds(20);
    EXPECT_EQ(projection->currentSession(), seen) << "no read while covered";
    navigator->pop();
    seconds(10);
    ASSERT_TRUE(runUntil([&] { return projection->currentSession().closed; }));
    EXPECT_EQ(text(u"offText"_s), u"Приём отметок завершён"_s);

    // Back on the attendance screen: the history lists the opening, the check-in, the close.
    navigator->pop();
    ASSERT_TRUE(runUntil([&] { return !screen->busy(); }));
    click(u"auditAction"_s);
    ASSERT_EQ(navigator->currentRoute(), routes::teacherAttendanceAudit);
    ASSERT_TRUE(runUntil([&] { return item(u"auditEvent0"_s) != nullptr; }));
    QStringList titles;
    // The cards are numbered without gaps, so the first missing name ends the loop. Their titles
    // share one object name and have to be looked up within each card.
    for (int i = 0; item(u"auditEvent%1"_s.arg(i)); ++i)
        titles << item(u"auditEvent%1"_s.arg(i))->findChild<QQuickItem *>(u"eventTitle"_s)->property("text").toString();
    EXPECT_TRUE(titles.contains(u"Студент подтвердил присутствие"_s)) << titles.join(u", "_s).toStdString();
    EXPECT_TRUE(titles.contains(u"Отметка завершена"_s)) << titles.join(u", "_s).toStdString();
    navigator->pop();

    // A second session still open: the summary counts the finished one only.
    screen->allSessions();
    ASSERT_TRUE(runUntil([&] { return !screen->busy(); }));
    runTask(screen->openNow());
    screen->allSessions();
    ASSERT_TRUE(runUntil([&] { return !screen->busy(); }));
    click(u"summaryButton"_s);
    ASSERT_EQ(navigator->currentRoute(), routes::teacherAttendanceReport);
    ASSERT_TRUE(runUntil([&] { return item(u"summaryLine"_s) && item(u"summaryLine"_s)->isVisible(); }));
    // The separator is part of the prefix: without it a count of 10 or more would match as well.
    EXPECT_TRUE(text(u"summaryLine"_s).startsWith(u"Занятий: 1 · "_s)) << text(u"summaryLine"_s).toStdString();
}

TEST_F(AttendanceViewsDemoTest, ThePagesInEveryLook)
{
    // One closed session with a check-in and a correction, one open one.
    const auto first = runTask(repo->attendance().open(22, std::chrono::seconds(300), 0, u"k1"_s, u"Лекция 1"_s));
    ASSERT_TRUE(first.isOk());
    ASSERT_TRUE(runTask(repo->studentAttendance().checkIn(first.value().id, first.value().code)).isOk());
    const AttendanceEntry corrected = first.value().entries.back();
    // The entry is from the session as it was opened, with the status and revision it had then.
    ASSERT_TRUE(runTask(repo->attendance().setMark(first.value().id, corrected, AttendanceStatus::excused,
                                                   u"справка из деканата"_s))
                    .isOk());
    ASSERT_TRUE(runTask(repo->attendance().close(first.value().id)).isOk());
    // An aliasing pointer: it points at the interface inside the demo repository but shares
    // ownership of the repository itself, so the interface cannot outlive its owner.
    const std::shared_ptr<AttendanceApi> demoApi(repo, &repo->attendance());

    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        {
            const DateTime now = scheduler->now();
            // The second projection is past its expiry but not closed, so it covers the window
            // running out by time.
            const struct {
                const char *name;
                Json session;
            } projections[] = {
                {"code", sessionJson(now.add(std::chrono::minutes(4)), now, 2)},
                {"over", sessionJson(now.subtract(std::chrono::minutes(1)), now, 5)},
            };
            for (const auto &p : projections) {
                TeacherProjectionController projection(*container, api, sessionOf(p.session), true);
                showPage(&projection, u"TeacherProjectionScreen.qml"_s, look);
                // The name is turned into a std::string because == on two C strings would compare
                // their addresses.
                EXPECT_EQ(item(u"codePieces"_s)->isVisible(), std::string(p.name) == "code");
                keepScreenshot(harness->grabPainted(), u"teacher-projection-"_s + QString::fromUtf8(p.name), look);
                EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), harness->root()), QStringList());
                // The window goes before the controller declared in this loop body is destroyed,
                // since its items are bound to that controller.
                harness.reset();
            }
        }
        {
            const Json session = sessionJson(scheduler->now().add(std::chrono::minutes(4)), scheduler->now(), 2);
            // This reply stays for the following looks too. Their first projections are not
            // affected, because the clock stands still there and nobody asks for a refresh.
            transport->replies.insert_or_assign(kGet, offline());
            TeacherProjectionController failing(*container, api, sessionOf(session), false);
            runTask(failing.refreshNow());
            showPage(&failing, u"TeacherProjectionScreen.qml"_s, look);
            EXPECT_EQ(text(u"offText"_s), TeacherProjectionController::kFailedText);
            keepScreenshot(harness->grabPainted(), u"teacher-projection-failed"_s, look);
            harness.reset();
        }
        {
            // Reads the demo repository and not the scripted transport, so the pictures show the
            // real events of the session prepared above.
            TeacherAttendanceAuditController audit(*container, demoApi, first.value().id, true);
            ASSERT_TRUE(runUntil([&] { return !audit.busy(); }));
            showPage(&audit, u"TeacherAttendanceAuditScreen.qml"_s, look);
            EXPECT_EQ(text(u"auditHeading"_s), u"Занятие № %1"_s.arg(first.value().id));
            keepScreenshot(harness->grabPainted(), u"teacher-attendance-audit"_s, look);
            EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), harness->root()), QStringList());
            harness.reset();
        }
        {
            TeacherAttendanceReportController report(*container, demoApi, {22, u"Базы данных"_s, u"БД"_s}, true);
            ASSERT_TRUE(runUntil([&] { return !report.busy(); }));
            showPage(&report, u"TeacherAttendanceReportScreen.qml"_s, look);
            ASSERT_TRUE(report.hasReport()) << report.error().toStdString();
            keepScreenshot(harness->grabPainted(), u"teacher-attendance-report"_s, look);
            EXPECT_EQ(kelmor::testing::unreachableByTab(harness->window(), harness->root()), QStringList());
            click(u"periodButton"_s);
            ASSERT_TRUE(runUntil([&] { return pageFlag(u"periodPickerOpen"_s); }));
            // The borrowed month grid stays in the teacher's light colours in every look.
            const auto colour = [&](const QString &name, const char *property) {
                // The item is used without a null check, so this is called only once the picker
                // has been seen open.
                return item(name)->property(property).value<QColor>();
            };
            EXPECT_EQ(colour(u"dialogBackground"_s, "color"), TeacherTheme::surface());
            EXPECT_EQ(colour(u"rangeLine"_s, "color"), TeacherTheme::ink());
            EXPECT_EQ(colour(u"rangeMonth"_s, "color"), TeacherTheme::ink());
            EXPECT_EQ(item(u"rangeLine"_s)->property("font").value<QFont>().family(), TeacherTheme::fontFamily());
            keepScreenshot(harness->grabPainted(), u"teacher-attendance-report-picker"_s, look);
            key(Qt::Key_Escape);
            // The picker must have closed before the window is torn down, which also shows that
            // Escape works in each look.
            ASSERT_TRUE(runUntil([&] { return !pageFlag(u"periodPickerOpen"_s); }));
            harness.reset();
        }
    }
}

TEST_F(AttendanceViewsDemoTest, ThePeriodIsChosenByKeyboardInThePickerAndInTheDialog)
{
    TeacherAttendanceReportController report(*container, std::shared_ptr<AttendanceApi>(repo, &repo->attendance()),
                                             {22, u"Базы данных"_s, u"БД"_s}, true);
    ASSERT_TRUE(runUntil([&] { return !report.busy(); }));
    // From 1 September back over 30 days, that day included: 29 days of August, from the 3rd, and
    // one of September.
    EXPECT_EQ(report.periodText(), u"03.08.2026 — 01.09.2026"_s);

    // Wide: the month grid. Enter picks the start, arrows move, Enter picks the end and
    // takes the period.
    showPage(&report, u"TeacherAttendanceReportScreen.qml"_s, kLooks[3]);
    QQuickItem *page = item(u"teacherAttendanceReportScreen"_s);
    ASSERT_NE(kelmor::testing::tabTo(harness->window(), page, u"periodButton"_s), nullptr);
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return pageFlag(u"periodPickerOpen"_s); }));
    ASSERT_TRUE(runUntil([&] { return focused() == u"rangeKeys"_s; }));
    // The cursor starts on the first day of the current period, 3 August. Down moves it a week to
    // the 10th, Enter takes that as the start, two steps right reach the 12th and the second Enter
    // takes it as the end.
    for (Qt::Key pressed : {Qt::Key_Down, Qt::Key_Return, Qt::Key_Right, Qt::Key_Right, Qt::Key_Return})
        key(pressed);
    // Waiting for busy alone could pass before the new load has begun, so the new start date is
    // waited for as well.
    ASSERT_TRUE(runUntil([&] { return !report.busy() && report.period().from == QDate(2026, 8, 10); }));
    EXPECT_EQ(report.periodText(), u"10.08.2026 — 12.08.2026"_s);
    harness.reset();

    // Narrow with large text: the dialog with typed dates.
    showPage(&report, u"TeacherAttendanceReportScreen.qml"_s, kLooks[0]);
    // The theme belongs to this window's engine, so the larger text applies to this page and not
    // to the one shown before.
    auto *theme = harness->engine().singletonInstance<TeacherTheme *>(qmlTypeId("Kelmor", 1, 0, "TeacherTheme"));
    ASSERT_NE(theme, nullptr);
    // 1.6 is above the 24/18 up to which a narrow page still shows the month grid, so the button
    // opens the typed dialog instead.
    theme->setTextScale(1.6);
    page = item(u"teacherAttendanceReportScreen"_s);
    ASSERT_NE(kelmor::testing::tabTo(harness->window(), page, u"periodButton"_s), nullptr);
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return pageFlag(u"periodDialogOpen"_s); }));
    ASSERT_TRUE(runUntil([&] { return focused() == u"periodStart"_s; }));
    // The dialog starts from the period chosen in the grid, so the choice outlived the window it
    // was made in.
    EXPECT_EQ(text(u"periodStart"_s), u"10.08.2026"_s);
    keepScreenshot(harness->grabPainted(), u"teacher-attendance-report-dialog"_s, kLooks[0]);

    // An end before the start keeps the dialog open with its message; typing clears it.
    item(u"periodEnd"_s)->setProperty("text", u"01.08.2026"_s);
    key(Qt::Key_Return);
    EXPECT_EQ(text(u"periodError"_s), u"Конец периода должен быть не раньше начала."_s);
    EXPECT_TRUE(pageFlag(u"periodDialogOpen"_s));
    keepScreenshot(harness->grabPainted(), u"teacher-attendance-report-dialog-error"_s, kLooks[0]);
    // Deletes a character from the focused start field. That is enough to clear the message, and
    // it leaves the date incomplete, so both fields are set again below.
    key(Qt::Key_Backspace);
    EXPECT_EQ(text(u"periodError"_s), QString());

    // The start equal to the end is a period of one day.
    item(u"periodStart"_s)->setProperty("text", u"20.08.2026"_s);
    item(u"periodEnd"_s)->setProperty("text", u"20.08.2026"_s);
    key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !report.busy() && report.period().from == QDate(2026, 8, 20); }));
    // The same day in both fields gives an exclusive end one day later, so the period holds
    // exactly 20 August.
    EXPECT_EQ(report.period().until, QDate(2026, 8, 21));
    EXPECT_FALSE(pageFlag(u"periodDialogOpen"_s));
    harness.reset(); // before the controller goes
}

} // namespace
} // namespace kelmor::teacher::test
