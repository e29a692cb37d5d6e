// The student's attendance pages: the check-in and the own history, their controllers over
// a recording attendance transport, their pages offscreen, and the check-in pushed as the
// teacher's demonstration pushes it, over the demonstration's student side.

#include "core/attendance/attendance_check_in_opener.h"
#include "core/attendance/attendance_demo_student.h"
#include "core/attendance/attendance_invitation.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/network/transport_error.h"
#include "core/platform/clipboard.h"
#include "features/attendance/attendance_check_in_controller.h"
#include "features/attendance/student_attendance_history_controller.h"
#include "support/fake_clipboard.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"
#include "support/looks.h"
#include "support/printers.h"
#include "support/qml_harness.h"
#include "support/recording_attendance_transport.h"
#include "support/run_task.h"
#include "support/scoped_time_zone.h"
#include "support/tab_walk.h"
#include "support/test_container.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

namespace kelmor::attendance_pages {
namespace {

using namespace Qt::Literals::StringLiterals;
using testing::FakeClipboard;
using testing::kLooks;
using testing::Look;
using testing::QmlHarness;
using testing::RecordingTransport;
using testing::runTask;
using testing::runUntil;
using Reply = RecordingTransport::Reply;

// One session of the demonstration's student side: the demo student and a classmate in it.
RecordingTransport::DemoSession demoSession(qint64 id, const QString &code = QString())
{
    // The student's entry stands first and the classmate's second. The tests below count on that
    // order: they read entries[0] as the student, entries[1] as the classmate, and erase begin()
    // to take the student out.
    RecordingTransport::DemoSession session;
    session.id = id;
    session.title = u"Лекция "_s + QString::number(id);
    session.courseName = u"Базы данных"_s;
    session.groupName = u"Подгруппа 1"_s;
    // With no code given, the id padded with zeros to eight digits serves as one, so session 31
    // has the code 00000031 and a test can derive the code from the id. An empty code counts as
    // not given.
    session.code = code.isEmpty() ? QStringLiteral("%1").arg(id, 8, 10, QChar(u'0')) : code;
    session.entries = {RecordingTransport::demoStudentEntry(), RecordingTransport::classmateEntry(102)};
    return session;
}

// One mark as the service sends it. The revision is fixed at 1, and only the demo student's id
// gets the real name; any other id gets a neutral one, as the tests compare nobody else's name.
Json entryJson(qint64 userId, const char *status, const char *note = "")
{
    Json entry = Json::object();
    entry["userid"] = userId;
    entry["fullname"] = userId == attendanceDemoStudent.userId ? json::toStd(attendanceDemoStudent.fullName)
                                                               : std::string("Участник");
    entry["status"] = status;
    entry["revision"] = 1;
    entry["note"] = note;
    return entry;
}

// A session as the own history lists it: the student's entry only and no code.
Json historySession(qint64 id, const char *status = "present", const char *note = "")
{
    // The same shape doubles as a successful reply to a check-in, so the confirmation tests
    // complete their held calls with it.
    Json session = Json::object();
    session["id"] = id;
    session["courseid"] = 7;
    session["title"] = "Лекция " + std::to_string(id);
    session["expires"] = 1725266100;
    session["closed"] = true;
    // The code has to stay empty: a history page with a code in any of its sessions is refused
    // whole, which a test below provokes by filling this field.
    session["code"] = "";
    session["groupname"] = "Подгруппа 1";
    session["coursename"] = "Базы данных";
    session["entries"] = Json::array();
    // Exactly one entry, the student's own. Tests that need a reply with too much in it push a
    // second entry onto the result.
    session["entries"].push_back(entryJson(attendanceDemoStudent.userId, status, note));
    return session;
}

// A history reply. A nextBeforeId of 0 says that no older page exists; any other value is the key
// the next request sends as beforeid.
Reply historyPage(std::vector<Json> sessions, qint64 nextBeforeId = 0, const char *offlineSaved = nullptr)
{
    Json page = Json::object();
    page["sessions"] = Json::array();
    // The vector is the function's own copy, so its sessions can be moved out without touching
    // what the caller holds.
    for (Json &session : sessions)
        page["sessions"].push_back(std::move(session));
    page["nextbeforeid"] = nextBeforeId;
    // The key is left out altogether for a page straight from the service. Its presence is what
    // makes the controller show the saved-copy line.
    if (offlineSaved)
        page["offline_saved"] = offlineSaved;
    return Reply::ok(std::move(page));
}

// The ids in the controller's own order, so that one comparison checks order, duplicates and
// missing sessions together.
std::vector<qint64> idsOf(const StudentAttendanceHistoryController &history)
{
    std::vector<qint64> ids;
    for (const AttendanceSession &session : history.sessionList())
        ids.push_back(session.id);
    return ids;
}

// Key by key, as typed.
void typeKeys(QQuickWindow &window, const char *text)
{
    // Each char becomes one key press, so the text has to be plain ASCII; Cyrillic in UTF-8 would
    // be split into bytes.
    for (const char *c = text; *c; ++c)
        QTest::keyClick(&window, *c);
}

// The confirmed card's line of the demo student.
const QString kPresentLine = QString(attendanceDemoStudent.fullName + u": Присутствует"_s);

// A refused connection as the controllers get to see it, shared by the tests that need a call to
// fail and don't care why.
const ApiFailure kOffline = ApiFailure::fromException(TransportError::connectionRefused());

// ---------------------------------------------------------------------------------------
// The check-in's logic

struct CheckIn {
    // The defaults are a well-formed pair that passes the field checks, so a test that gives no
    // arguments gets as far as the transport.
    explicit CheckIn(const QString &sessionId = u"41"_s, const QString &code = u"12345678"_s)
        : controller({AttendanceApi(transport), true, sessionId, code, clipboard, nullptr})
    {
    }

    // Runs the confirmation to its end before returning. Tests that look at the state in between
    // call controller.submit() on a held reply instead.
    void confirm() { runTask(controller.confirm()); }

    // The transport and the clipboard are declared before the controller because members are built
    // in that order and the controller's initialiser uses both.
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    AttendanceCheckInController controller;
};

// The fields are checked before the service is asked, so a bad pair costs no call and leaves the
// form free for another try.
TEST(AttendanceCheckInTest, FieldsThatNameNoSessionOrCodeSendNothing)
{
    // Five bad numbers with a good code, then two bad codes with a good number, so each case fails
    // for one field alone. Blanks count as empty, and 4a shows that a number with a letter behind
    // it isn't cut down to 4.
    const struct {
        const char *number;
        const char *code;
    } cases[] = {
        {"0", "12345678"}, {"-3", "12345678"}, {"4a", "12345678"}, {"", "12345678"},
        {"   ", "12345678"}, {"41", "    "}, {"41", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.number) + " / " + c.code);
        CheckIn checkIn(QString::fromUtf8(c.number), QString::fromUtf8(c.code));
        checkIn.confirm();
        EXPECT_EQ(checkIn.controller.message(), AttendanceCheckInController::kInvalidInput);
        EXPECT_TRUE(checkIn.transport->calls.empty());
        EXPECT_FALSE(checkIn.controller.busy());
    }
}

// Cleaning happens on the way out: the request carries the trimmed number and the tidied code,
// while the field goes on showing the student's own spelling.
TEST(AttendanceCheckInTest, TheCodeReachesTheServiceWithoutSpacesAndInUpperCase)
{
    // The first case drops spaces, so " 1 " goes out as 1 and "0000 0001" as 00000001. The second
    // raises a twelve-character letter code to upper case.
    const struct {
        const char *number;
        const char *typed;
        const char *sent;
    } cases[] = {
        {" 1 ", "0000 0001", "00000001"},
        {"1", "ab12cd34ef56", "AB12CD34EF56"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        CheckIn checkIn(QString::fromUtf8(c.number), QString::fromUtf8(c.typed));
        // The session expects the cleaned code, so a code sent as typed would fail the
        // confirmation as well as the comparison of parameters.
        checkIn.transport->playDemoStudent({demoSession(1, QString::fromUtf8(c.sent))});
        checkIn.confirm();
        ASSERT_EQ(checkIn.transport->calls.size(), 1u);
        EXPECT_EQ(checkIn.transport->calls[0].params,
                  (AttendanceParams{{u"sessionid"_s, u"1"_s}, {u"code"_s, QString::fromUtf8(c.sent)}}));
        EXPECT_TRUE(checkIn.controller.confirmed());
        EXPECT_EQ(checkIn.controller.message(), QString());
        EXPECT_EQ(checkIn.controller.confirmedTitle(), u"Лекция 1"_s);
        // The classmate is in the session too, yet the confirmed card lists a single line, the
        // student's.
        EXPECT_EQ(checkIn.controller.confirmedLines(), QStringList{kPresentLine});
        // The fields keep what was typed.
        EXPECT_EQ(checkIn.controller.code(), QString::fromUtf8(c.typed));
    }
}

// Whatever goes wrong, the student reads the same text. The cases cover calls that fail, replies
// that arrive but prove no mark, and refusals by the demonstration's own rules.
TEST(AttendanceCheckInTest, EveryFailureEndsInTheOneMessage)
{
    // A reply with somebody else's mark is no confirmation, even though the student's own mark in
    // it says present.
    Json twoEntries = historySession(41);
    twoEntries["entries"].push_back(entryJson(102, "present"));
    // Each case sets up the transport in its own way before the confirmation. The one with status
    // unknown is a call that succeeds and still confirms nothing, because the student's entry has
    // to carry a mark.
    const struct {
        const char *name;
        std::function<void(RecordingTransport &)> arrange;
    } cases[] = {
        {"no network", [](RecordingTransport &t) { t.reply = Reply::fail(kOffline); }},
        {"the transport's refusal",
         [](RecordingTransport &t) {
             // The refusal brings a text of its own, which must not reach the page; the message
             // stays the common one.
             t.reply = Reply::fail(AttendanceRefusal{AttendanceRefusal::Kind::unsupported, u"Нет"_s});
         }},
        {"another student's mark too", [twoEntries](RecordingTransport &t) { t.reply = Reply::ok(twoEntries); }},
        {"still unmarked", [](RecordingTransport &t) { t.reply = Reply::ok(historySession(41, "unknown")); }},
        {"a reply that is no session", [](RecordingTransport &t) { t.reply = Reply::ok(Json::object()); }},
        {"a wrong code", [](RecordingTransport &t) { t.playDemoStudent({demoSession(41, u"87654321"_s)}); }},
        {"an expired session",
         [](RecordingTransport &t) {
             // The code matches what the form sends, so the expiry set on the next line is the
             // only reason left to refuse.
             RecordingTransport::DemoSession session = demoSession(41, u"12345678"_s);
             session.expired = true;
             t.playDemoStudent({session});
         }},
        {"a session without the student",
         [](RecordingTransport &t) {
             RecordingTransport::DemoSession session = demoSession(41, u"12345678"_s);
             // Takes out the demo student's entry, the first one, and leaves the classmate. The
             // number and the code are still right.
             session.entries.erase(session.entries.begin());
             t.playDemoStudent({session});
         }},
        {"no such session", [](RecordingTransport &t) { t.playDemoStudent({}); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CheckIn checkIn;
        c.arrange(*checkIn.transport);
        checkIn.confirm();
        // One call exactly: a failure isn't retried behind the student's back.
        EXPECT_EQ(checkIn.transport->calls.size(), 1u);
        EXPECT_EQ(checkIn.controller.message(), AttendanceCheckInController::kNotConfirmed);
        EXPECT_FALSE(checkIn.controller.confirmed());
        EXPECT_FALSE(checkIn.controller.busy());
        // Both fields survive the failure, so the student can correct one of them without typing
        // the other again.
        EXPECT_EQ(checkIn.controller.sessionId(), u"41"_s);
        EXPECT_EQ(checkIn.controller.code(), u"12345678"_s);
        // No case leaves a check-in recorded on the service's side, so the message and the stored
        // state agree.
        EXPECT_EQ(checkIn.transport->checkInEvents, 0);
    }
}

// Confirming twice is harmless because the service recognises the mark it already has: the form
// stays confirmed, and no second event or revision appears.
TEST(AttendanceCheckInTest, ARepeatedConfirmationChangesNothing)
{
    CheckIn checkIn(u"1"_s, u"00000001"_s);
    // The second session is there as a bystander; the checks below look at demoSessions[0], the
    // one whose number and code the form carries.
    checkIn.transport->playDemoStudent({demoSession(1), demoSession(2)});
    checkIn.confirm();
    ASSERT_TRUE(checkIn.controller.confirmed());
    checkIn.confirm();
    EXPECT_TRUE(checkIn.controller.confirmed());
    EXPECT_EQ(checkIn.controller.confirmedLines(), QStringList{kPresentLine});
    // One event after two confirmations, and the revision below is still 1: the repeat is answered
    // from the existing mark.
    EXPECT_EQ(checkIn.transport->checkInEvents, 1);
    EXPECT_EQ(checkIn.transport->demoSessions[0].entries[0].revision, 1);
    // The classmate's mark is no business of the student's.
    EXPECT_EQ(checkIn.transport->demoSessions[0].entries[1].status, AttendanceStatus::unknown);
}

// While one confirmation is under way, the controller ignores further submits and pastes. A paste
// let through would change the fields under a request that has already left.
TEST(AttendanceCheckInTest, AConfirmationWaitsAloneAndItsLateReplyIsDropped)
{
    CheckIn checkIn;
    // The hold applies to the next call, so it has to be placed before submit(); otherwise the
    // call would be answered straight from the transport's reply.
    async::Deferred<Reply> reply = checkIn.transport->holdNext();
    checkIn.controller.submit();
    EXPECT_TRUE(checkIn.controller.busy());
    checkIn.controller.submit();
    checkIn.controller.paste();
    EXPECT_EQ(checkIn.transport->calls.size(), 1u);
    // The paste stops before the clipboard is even read, not merely before the fields change.
    EXPECT_EQ(checkIn.clipboard->reads, 0);
    reply.complete(Reply::ok(historySession(41)));
    // Completing the reply doesn't resume the controller on the spot; the event loop has to turn
    // until busy falls.
    ASSERT_TRUE(runUntil([&] { return !checkIn.controller.busy(); }));
    EXPECT_TRUE(checkIn.controller.confirmed());

    // A page that closes while its reply travels: the reply arrives to nothing.
    auto closing = std::make_unique<CheckIn>();
    async::Deferred<Reply> late = closing->transport->holdNext();
    closing->controller.submit();
    // A second reference keeps the transport alive past the reset below, so its calls can still be
    // counted.
    const std::shared_ptr<RecordingTransport> transport = closing->transport;
    // Destroys the controller with its confirmation still pending, as leaving the page does.
    closing.reset();
    late.complete(Reply::ok(historySession(41)));
    // Gives the late reply its chance to resume whatever is left. A continuation that still
    // touched the destroyed controller would do so here.
    testing::drainEvents();
    EXPECT_EQ(transport->calls.size(), 1u);
}

// The clipboard's text has to be an invitation as a whole; blanks behind it are tolerated up to a
// total length of 128. Anything else changes neither the fields nor an earlier confirmation.
TEST(AttendanceCheckInTest, APasteFillsTheFieldsFromAnInvitationOnly)
{
    // This text has 31 characters, so the table pads it with 97 spaces to reach 128, the longest
    // accepted, and with 98 to reach 129, the first refused.
    const QString invitation = u"KELMOR:ATTENDANCE:1:57:87654321"_s;
    const QString named = u"Занятие № 57. Проверьте номер и подтвердите присутствие."_s;
    const QString none = AttendanceCheckInController::kNoInvitation;
    // A clipboard that is empty and one that can't be read end in different messages: the first
    // holds no invitation, the second is a failure of the clipboard itself.
    const struct {
        const char *name;
        std::optional<QString> clipboard; // nothing: the clipboard cannot be read
        QString message;
        bool filled;
    } cases[] = {
        {"an invitation", invitation, named, true},
        {"with a trailing line break", QString(invitation + u"\n"_s), named, true},
        {"with spaces up to 128 characters", QString(invitation + QString(128 - invitation.size(), u' ')), named, true},
        {"a letter code", u"KELMOR:ATTENDANCE:1:9999999999:AB12CD34EF56"_s,
         u"Занятие № 9999999999. Проверьте номер и подтвердите присутствие."_s, true},
        {"inside a sentence", QString(u"Код: "_s + invitation + u" до конца пары"_s), none, false},
        {"a leading zero", u"KELMOR:ATTENDANCE:1:057:87654321"_s, none, false},
        {"a code of seven digits", u"KELMOR:ATTENDANCE:1:57:8765432"_s, none, false},
        {"a code in lower case", u"KELMOR:ATTENDANCE:1:57:ab12cd34ef56"_s, none, false},
        {"over 128 characters", QString(invitation + QString(129 - invitation.size(), u' ')), none, false},
        {"an empty clipboard", QString(), none, false},
        {"a clipboard that cannot be read", std::nullopt, AttendanceCheckInController::kClipboardFailed, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a confirmed session 1. That way an accepted paste has a
        // confirmation to clear, and a refused one has something to leave alone.
        CheckIn checkIn(u"1"_s, u"00000001"_s);
        checkIn.transport->playDemoStudent({demoSession(1)});
        checkIn.confirm();
        ASSERT_TRUE(checkIn.controller.confirmed());
        // Only the nullopt case makes the fake unreadable. The empty string is an ordinary
        // successful read that finds nothing.
        checkIn.clipboard->unreadable = !c.clipboard;
        checkIn.clipboard->current = c.clipboard.value_or(QString());
        checkIn.controller.paste();
        EXPECT_EQ(checkIn.controller.message(), c.message);
        EXPECT_EQ(checkIn.transport->calls.size(), 1u) << "a paste sends nothing";
        if (c.filled) {
            // The dereferences hold because filled cases have a text and that text parses. The
            // expected fields come from the parser, so the controller and the parser have to
            // agree.
            const AttendanceInvitation parsed = *AttendanceInvitation::tryParse(*c.clipboard);
            EXPECT_EQ(checkIn.controller.sessionId(), QString::number(parsed.sessionId));
            EXPECT_EQ(checkIn.controller.code(), parsed.code);
            // The old confirmation belonged to another session, so it must not stand beside the
            // new number.
            EXPECT_FALSE(checkIn.controller.confirmed());
        } else {
            EXPECT_EQ(checkIn.controller.sessionId(), u"1"_s);
            EXPECT_EQ(checkIn.controller.code(), u"00000001"_s);
            EXPECT_TRUE(checkIn.controller.confirmed());
        }
    }
}

// ---------------------------------------------------------------------------------------
// The history's logic

struct History {
    // The transport is declared above the controller and so exists when the API is built over it.
    History() : controller(AttendanceApi(transport), true) {}

    // Without more it asks for the newest page, with more for the one behind the last key. Either
    // way it runs to the end before returning; controller.load() only starts a page.
    void load(bool more = false) { runTask(controller.loadPage(more)); }

    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    StudentAttendanceHistoryController controller;
};

// The student may see no one else's mark and no session code. One offending session condemns its
// page: nothing of it is shown, not even the good sessions beside it.
TEST(StudentAttendanceHistoryTest, APageWithMoreThanTheOwnMarkIsRefusedWhole)
{
    Json twoEntries = historySession(40);
    twoEntries["entries"].push_back(entryJson(102, "absent"));
    Json withCode = historySession(40);
    withCode["code"] = "12345678";
    const struct {
        const char *name;
        Json bad;
    } cases[] = {{"another student's mark", twoEntries}, {"a session code", withCode}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        History history;
        history.transport->reply = historyPage({historySession(42)}, 42);
        history.load();
        // Session 41 is fine and only its neighbour is bad. If the controller filtered instead of
        // refusing, 41 would turn up in the list.
        history.transport->reply = historyPage({historySession(41), c.bad}, 39);
        history.load(true);
        // The first page stays as it was, and the refused page's key 39 isn't taken over either:
        // the next try asks from 42 again.
        EXPECT_EQ(idsOf(history.controller), std::vector<qint64>{42});
        EXPECT_EQ(history.controller.error(), StudentAttendanceHistoryController::kLoadFailed);
        EXPECT_TRUE(history.controller.hasMore()) << "the key stays for a retry";
        EXPECT_EQ(history.transport->calls.back().params, (AttendanceParams{{u"beforeid"_s, u"42"_s}, {u"limit"_s, u"30"_s}}));
    }
}

// Older pages are appended and sessions already listed are skipped, while a refresh replaces the
// whole list once it has succeeded.
TEST(StudentAttendanceHistoryTest, PagesAddEachSessionOnceAndARefreshStartsAgain)
{
    History history;
    // Session 9 comes twice within one page, and the next page repeats 8 from this one. The list
    // runs 9, 8 and then 9, 8, 5.
    history.transport->reply = historyPage({historySession(9), historySession(9), historySession(8)}, 8);
    history.load();
    EXPECT_EQ(idsOf(history.controller), (std::vector<qint64>{9, 8}));
    EXPECT_TRUE(history.controller.hasMore());

    history.transport->reply = historyPage({historySession(8), historySession(5, "late", "опоздала на 10 минут")}, 0);
    history.load(true);
    EXPECT_EQ(idsOf(history.controller), (std::vector<qint64>{9, 8, 5}));
    EXPECT_FALSE(history.controller.hasMore());
    // Index 2 is session 5, the one session here with a note, so its card shows the comment line
    // too.
    const QVariantMap card = history.controller.sessions()[2].toMap();
    EXPECT_EQ(card[u"line"_s].toString(), u"Лекция 5 · № 5"_s);
    EXPECT_EQ(card[u"status"_s].toString(), u"Опоздал"_s);
    EXPECT_EQ(card[u"comment"_s].toString(), u"Комментарий преподавателя: опоздала на 10 минут"_s);

    // A failed refresh keeps the cards; a good one shows only the newest page.
    history.transport->reply = Reply::fail(kOffline);
    history.load();
    EXPECT_EQ(idsOf(history.controller), (std::vector<qint64>{9, 8, 5}));
    EXPECT_EQ(history.controller.error(), StudentAttendanceHistoryController::kLoadFailed);
    // The new page brings 10 and 9. Sessions 8 and 5 vanish although nothing removed them, because
    // the refresh doesn't merge with the older pages.
    history.transport->reply = historyPage({historySession(10), historySession(9)}, 9);
    history.load();
    EXPECT_EQ(idsOf(history.controller), (std::vector<qint64>{10, 9}));
    EXPECT_EQ(history.controller.error(), QString());
    // A refresh sends beforeid 0, the newest page, whatever key the list had reached before.
    EXPECT_EQ(history.transport->calls.back().params, (AttendanceParams{{u"beforeid"_s, u"0"_s}, {u"limit"_s, u"30"_s}}));
}

// An empty list has several causes: nothing asked yet, a page under way, a failure, or a history
// with nothing in it. The empty text is right for the last one alone.
TEST(StudentAttendanceHistoryTest, TheEmptyTextFollowsOnlyAnEmptyLoadThatSucceeded)
{
    History history;
    EXPECT_FALSE(history.controller.showsEmpty()) << "nothing loaded yet";
    async::Deferred<Reply> reply = history.transport->holdNext();
    history.controller.load();
    EXPECT_TRUE(history.controller.busy());
    // The second load is ignored while the first is in flight, so two pages can't arrive in the
    // wrong order.
    history.controller.load();
    EXPECT_EQ(history.transport->calls.size(), 1u) << "one page at a time";
    EXPECT_FALSE(history.controller.showsEmpty()) << "while loading";
    reply.complete(Reply::fail(kOffline));
    ASSERT_TRUE(runUntil([&] { return !history.controller.busy(); }));
    EXPECT_FALSE(history.controller.showsEmpty()) << "after a failure";
    history.transport->reply = historyPage({});
    history.load();
    EXPECT_TRUE(history.controller.showsEmpty());
    EXPECT_FALSE(history.controller.hasMore());
}

TEST(StudentAttendanceHistoryTest, ASavedCopySaysWhenItWasSavedInLocalTime)
{
    // The zone is pinned because the line shows local time. Moscow is three hours ahead of UTC on
    // this date, so 06:05 in the reply reads 09:05 on the page.
    const test::ScopedTimeZone zone("Europe/Moscow");
    // The fraction keeps the precision it came with, but has at least three digits: none becomes
    // .000, .120 stays, and six digits stay six.
    const struct {
        const char *saved;
        const char *shown;
    } cases[] = {
        {"2025-03-14T06:05:00Z", "2025-03-14 09:05:00.000"},
        {"2025-03-14T06:05:00.120Z", "2025-03-14 09:05:00.120"},
        {"2025-03-14T06:05:00.000250Z", "2025-03-14 09:05:00.000250"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.saved);
        History history;
        history.transport->reply = historyPage({historySession(3)}, 0, c.saved);
        history.load();
        EXPECT_EQ(history.controller.savedLine(), QString(u"Без связи · сохранённая история от "_s + QString::fromUtf8(c.shown)
                                                              + u". На сервере отметки могут быть новее."_s));
        // A page from the service again: no saved copy any more.
        history.transport->reply = historyPage({historySession(3)});
        history.load();
        EXPECT_EQ(history.controller.savedLine(), QString());
    }
}

// ---------------------------------------------------------------------------------------
// The pages

class AttendancePagesTest : public ::testing::Test {
protected:
    // The page goes before the controller it is bound to. Left to the destructor, the order would
    // be the reverse, since owned is declared after harness and would be destroyed first.
    void TearDown() override
    {
        harness.reset();
        owned.reset();
        testing::awaitDetachedTasks();
    }

    // A page of the module with its controller, under the theme, outside the navigator.
    void show(QObject *controller, const QString &page, const Look &look = kLooks[0])
    {
        // A test may show several pages in turn, so the old page is taken down before its
        // controller here as well.
        harness.reset();
        // Owned takes the controller over at once, so it is deleted even if the page fails to
        // load. The page merely borrows it through a property.
        owned.reset(controller);
        harness = std::make_unique<QmlHarness>(look.width, look.height);
        QQuickItem *root = harness->load(
            QUrl::fromLocalFile(QStringLiteral(QT_TESTCASE_SOURCEDIR "/features/qml/RoutePageHost.qml")).toString(),
            {{u"controller"_s, QVariant::fromValue<QObject *>(state::cppOwned(controller))},
             {u"page"_s, page},
             {u"dark"_s, look.dark},
             {u"terminal"_s, look.terminal}});
        // ASSERT macros need a function that returns void. That is why show() returns nothing and
        // the helpers below hand back the controller they made.
        ASSERT_NE(root, nullptr) << harness->errors();
        harness->reduceMotion();
        (void)harness->grab();
    }

    // The returned pointer is borrowed from owned and is good until the next page is shown or the
    // test ends.
    AttendanceCheckInController *showCheckIn(const QString &number, const QString &code, const Look &look = kLooks[0])
    {
        auto *controller = new AttendanceCheckInController({AttendanceApi(transport), true, number, code, clipboard, nullptr});
        show(controller, u"AttendanceCheckInScreen.qml"_s, look);
        return controller;
    }

    // The page asks for its newest page as it opens, so a test has to prepare the transport's
    // reply before calling this.
    StudentAttendanceHistoryController *showHistory(const Look &look = kLooks[0])
    {
        auto *controller = new StudentAttendanceHistoryController(AttendanceApi(transport), true);
        show(controller, u"StudentAttendanceHistoryScreen.qml"_s, look);
        return controller;
    }

    QQuickItem *item(const QString &name) const { return harness->find(name); }
    // The item has to exist. For one that may be absent, ask shows() first.
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    // An item that was never created and one that is merely hidden both count as not shown.
    bool shows(const QString &name) const
    {
        QQuickItem *found = item(name);
        return found && found->isVisible();
    }
    QQuickItem *page() const { return item(u"routePage"_s); }

    void screenshot(const QString &prefix, const Look &look)
    {
        const QImage image = harness->grabPainted();
        ASSERT_FALSE(image.isNull());
        testing::keepScreenshot(image, prefix, look);
    }

    // A test may put a fresh transport here, but a controller keeps using the one it was built
    // with; the change counts from the next page shown.
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::unique_ptr<QmlHarness> harness;
    std::unique_ptr<QObject> owned;
};

// The whole way without a mouse: fill both fields, confirm with Return, find the focus on the
// confirmation, then paste an invitation.
TEST_F(AttendancePagesTest, TheCheckInIsTypedAndConfirmedFromTheKeyboard)
{
    transport->playDemoStudent({demoSession(7, u"AB12CD34EF56"_s)});
    AttendanceCheckInController *checkIn = showCheckIn(QString(), QString());
    EXPECT_EQ(text(u"checkInBarTitle"_s), u"Студент · демо"_s);
    EXPECT_EQ(text(u"checkInDemoLine"_s), u"Учебный пример: Соколова Анна Викторовна. Данные остаются в памяти демонстрации."_s);
    EXPECT_FALSE(shows(u"confirmedCard"_s));
    EXPECT_FALSE(shows(u"checkInMessage"_s));
    QQuickWindow &window = harness->window();
    EXPECT_EQ(testing::unreachableByTab(window, page()), QStringList());

    ASSERT_NE(testing::tabTo(window, page(), u"sessionIdField"_s), nullptr);
    typeKeys(window, "7");
    // One Tab leads from the number to the code, so the next keys have to land in the code field.
    // The two checks after them show that they do.
    QTest::keyClick(&window, Qt::Key_Tab);
    typeKeys(window, "ab12 cd34 ef56");
    EXPECT_EQ(checkIn->sessionId(), u"7"_s);
    EXPECT_EQ(checkIn->code(), u"ab12 cd34 ef56"_s);
    // Held so that the page can be examined while busy. The hold has to come before Return, which
    // sends the form from inside the code field.
    async::Deferred<Reply> reply = transport->holdNext();
    QTest::keyClick(&window, Qt::Key_Return);
    (void)harness->grab();
    for (const QString &name : {u"sessionIdField"_s, u"codeField"_s, u"confirmButton"_s, u"pasteButton"_s, u"checkInBarAction"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(item(name)->isEnabled(), name == u"checkInBarAction"_s) << "busy leaves only the history open";
    }
    EXPECT_EQ(item(u"confirmButton"_s)->property("busyText").toString(), u"Подтверждаем…"_s);

    reply.complete(Reply::ok(historySession(7)));
    ASSERT_TRUE(runUntil([&] { return checkIn->confirmed(); }));
    (void)harness->grab();
    for (const QString &name : {u"sessionIdField"_s, u"codeField"_s, u"confirmButton"_s, u"pasteButton"_s})
        EXPECT_TRUE(item(name)->isEnabled()) << name.toStdString();
    QQuickItem *card = item(u"confirmedCard"_s);
    ASSERT_TRUE(card->isVisible());
    // The focus moves to the card and the card has the alert role, so someone using a keyboard or
    // a screen reader learns of the success without searching for it.
    EXPECT_TRUE(card->hasActiveFocus()) << "the confirmation takes the keyboard";
    QAccessibleInterface *announced = QAccessible::queryAccessibleInterface(card);
    ASSERT_NE(announced, nullptr);
    EXPECT_EQ(announced->role(), QAccessible::AlertMessage);
    EXPECT_EQ(text(u"confirmedTitle"_s), u"Лекция 7"_s);
    EXPECT_EQ(text(u"confirmedLine"_s), kPresentLine);
    // The page sent the tidied code although its field held ab12 cd34 ef56.
    EXPECT_EQ(transport->calls[0].params, (AttendanceParams{{u"sessionid"_s, u"7"_s}, {u"code"_s, u"AB12CD34EF56"_s}}));

    // A pasted invitation refills both fields and takes the card away.
    clipboard->current = AttendanceInvitation{8, u"00000008"_s}.encode();
    ASSERT_NE(testing::tabTo(window, page(), u"pasteButton"_s), nullptr);
    QTest::keyClick(&window, Qt::Key_Space);
    (void)harness->grab();
    EXPECT_EQ(text(u"sessionIdField"_s), u"8"_s);
    EXPECT_EQ(text(u"codeField"_s), u"00000008"_s);
    EXPECT_FALSE(shows(u"confirmedCard"_s));
    EXPECT_EQ(text(u"checkInMessage"_s), u"Занятие № 8. Проверьте номер и подтвердите присутствие."_s);
    // Still the one call from the confirmation: a paste fills the form and leaves the sending to
    // the student.
    EXPECT_EQ(transport->calls.size(), 1u);
}

TEST_F(AttendancePagesTest, TheHistoryShowsCardsAndItsButtonsOnlyWhenTheyApply)
{
    const test::ScopedTimeZone zone("Europe/Moscow");
    // Set before the page is shown, because opening it already triggers the load. The key 8 makes
    // the older-page button appear, and the time makes the saved-copy line appear.
    transport->reply = historyPage({historySession(9, "excused", "справка"), historySession(8)}, 8,
                                   "2025-03-14T06:05:00Z");
    StudentAttendanceHistoryController *history = showHistory();
    ASSERT_TRUE(runUntil([&] { return !history->busy(); }));
    (void)harness->grab();
    EXPECT_EQ(transport->calls.size(), 1u) << "the page loads the newest page as it opens";
    EXPECT_EQ(text(u"historyBarTitle"_s), u"Моя посещаемость"_s);
    EXPECT_EQ(text(u"historyIntro"_s), u"Демонстрация · личный журнал Соколовой Анны Викторовны"_s);
    EXPECT_EQ(text(u"savedLine"_s),
              u"Без связи · сохранённая история от 2025-03-14 09:05:00.000. На сервере отметки могут быть новее."_s);
    EXPECT_EQ(text(u"historyCourse"_s), u"Базы данных"_s);
    // The texts checked here are those of session 9, the first card on the page.
    EXPECT_EQ(text(u"historyLine"_s), u"Лекция 9 · № 9"_s);
    EXPECT_EQ(text(u"historyStatus"_s), u"Уважительная причина"_s);
    EXPECT_EQ(text(u"historyComment"_s), u"Комментарий преподавателя: справка"_s);
    EXPECT_TRUE(shows(u"moreButton"_s));
    EXPECT_FALSE(shows(u"retryButton"_s));
    EXPECT_FALSE(shows(u"historyEmpty"_s));
    EXPECT_EQ(testing::unreachableByTab(harness->window(), page()), QStringList());

    // The bar's refresh waits for the page in flight; a failure keeps the cards.
    async::Deferred<Reply> reply = transport->holdNext();
    ASSERT_NE(testing::tabTo(harness->window(), page(), u"historyBarAction"_s), nullptr);
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    (void)harness->grab();
    EXPECT_FALSE(item(u"historyBarAction"_s)->isEnabled());
    EXPECT_FALSE(item(u"moreButton"_s)->isEnabled());
    EXPECT_TRUE(shows(u"historyProgress"_s));
    reply.complete(Reply::fail(kOffline));
    ASSERT_TRUE(runUntil([&] { return !history->busy(); }));
    (void)harness->grab();
    EXPECT_EQ(text(u"historyError"_s), StudentAttendanceHistoryController::kLoadFailed);
    EXPECT_TRUE(shows(u"retryButton"_s));
    // Error and cards stand side by side: a failed refresh takes nothing away from what the
    // student could already read.
    EXPECT_EQ(history->sessions().size(), 2);
    EXPECT_TRUE(item(u"historyBarAction"_s)->isEnabled());

    // The retry: an empty history, no older page.
    transport->reply = historyPage({});
    ASSERT_NE(testing::tabTo(harness->window(), page(), u"retryButton"_s), nullptr);
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !history->busy(); }));
    (void)harness->grab();
    EXPECT_TRUE(shows(u"historyEmpty"_s));
    EXPECT_FALSE(shows(u"moreButton"_s));
    EXPECT_FALSE(shows(u"retryButton"_s));
    EXPECT_FALSE(shows(u"savedCopy"_s));
}

TEST_F(AttendancePagesTest, BothPagesLookRightInEveryLook)
{
    const test::ScopedTimeZone zone("Europe/Moscow");
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        // A fresh transport for each look, so that a check-in made under the previous look can't
        // already have marked the student.
        transport = std::make_shared<RecordingTransport>();
        transport->playDemoStudent({demoSession(3)});
        AttendanceCheckInController *checkIn = showCheckIn(QString(), QString(), look);
        screenshot(u"attendance-check-in-empty"_s, look);
        checkIn->setSessionId(u"3"_s);
        // The code is well formed but not that of session 3, whose code is 00000003. The form
        // therefore gets past its own checks and shows the refusal.
        checkIn->setCode(u"1111 2222"_s);
        runTask(checkIn->confirm());
        screenshot(u"attendance-check-in-error"_s, look);
        checkIn->setCode(u"0000 0003"_s);
        runTask(checkIn->confirm());
        ASSERT_TRUE(checkIn->confirmed());
        screenshot(u"attendance-check-in-confirmed"_s, look);

        transport = std::make_shared<RecordingTransport>();
        transport->reply = historyPage({historySession(12, "present"), historySession(11, "late", "опоздала на 10 минут"),
                                        historySession(10, "absent")},
                                       10, "2025-03-14T06:05:00.000250Z");
        // Showing the history destroys the check-in controller, so checkIn must not be used from
        // here on.
        StudentAttendanceHistoryController *history = showHistory(look);
        ASSERT_TRUE(runUntil([&] { return !history->busy(); }));
        screenshot(u"attendance-history-saved-copy"_s, look);
        // The failure comes after a good page, so the picture shows the error together with the
        // cards it leaves in place.
        transport->reply = Reply::fail(kOffline);
        runTask(history->loadPage());
        screenshot(u"attendance-history-error"_s, look);
        transport->reply = historyPage({});
        // A new page with a new controller. The pointer has to be taken again, because the
        // previous one died with its page.
        history = showHistory(look);
        ASSERT_TRUE(runUntil([&] { return !history->busy(); }));
        screenshot(u"attendance-history-empty"_s, look);
    }
}

// ---------------------------------------------------------------------------------------
// As the teacher's demonstration opens it

class AttendanceDemoRouteTest : public ::testing::Test {
protected:
    // Replaces the clipboard in the container before the application loads, so nothing can have
    // picked up the real one. The navigator is attached last because its stack item comes from the
    // loaded application.
    void SetUp() override
    {
        container = testing::makeContainer({.scheduler = std::make_shared<testing::FakeScheduler>(),
                                            .secureStore = std::make_shared<InMemorySecureStore>()});
        container->overrideWithValue<Clipboard>(clipboardProvider, clipboard);
        harness = std::make_unique<QmlHarness>();
        ASSERT_NE(harness->load(u"KelmorApp.qml"_s), nullptr) << harness->errors();
        navigator = container->read(navigatorProvider);
        navigator->attach(harness->find(u"rootStack"_s));
    }

    // Taken down from the user's side inwards: navigator, window, tasks still running, and the
    // container last, since the others draw on it.
    void TearDown() override
    {
        navigator.reset();
        harness.reset();
        testing::awaitDetachedTasks();
        testing::closeApplication(container);
    }

    QQuickItem *item(const QString &name) const { return harness->find(name); }
    QString text(const QString &name) const { return item(name)->property("text").toString(); }
    // A real mouse click at the item's centre, not a call to its handler, so an item that is
    // covered or outside the window doesn't react. The frame drawn beforehand lets the layout
    // settle before the centre is worked out.
    void click(const QString &name)
    {
        QQuickItem *target = item(name);
        ASSERT_NE(target, nullptr) << name.toStdString();
        (void)harness->grab();
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&harness->window(), Qt::LeftButton, {}, centre.toPoint());
        (void)harness->grab();
    }

    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::unique_ptr<state::ProviderContainer> container;
    std::unique_ptr<QmlHarness> harness;
    std::shared_ptr<Navigator> navigator;
};

// The path through the running application: the opener pushes the check-in, its bar leads to the
// history, and both pages work on the one transport.
TEST_F(AttendanceDemoRouteTest, TheStudentChecksInAndPagesThroughTheOwnHistory)
{
    // 32 sessions of the student and one of the other subgroup; the open one is the newest.
    const auto transport = std::make_shared<RecordingTransport>();
    std::vector<RecordingTransport::DemoSession> sessions;
    for (qint64 id = 1; id <= 33; ++id)
        sessions.push_back(demoSession(id));
    // Ids start at 1 and indexes at 0, so this is session 33. Without the student in it, it must
    // not show up in the own history, which leaves 32 sessions.
    sessions[32].entries = {RecordingTransport::classmateEntry(104)};
    // Session 32, the student's newest, gets a mark of its own so that the first card can be told
    // from the two below it.
    sessions[31].entries[0].status = AttendanceStatus::absent;
    transport->playDemoStudent(sessions);
    transport->offlineSaved = u"2025-03-14T06:05:00Z"_s;

    container->read(attendanceCheckInOpenerProvider)->open(*container, AttendanceApi(transport), true, u"31"_s,
                                                          u"00000031"_s);
    ASSERT_EQ(navigator->currentRoute(), routes::attendanceCheckIn);
    (void)harness->grab();
    EXPECT_EQ(text(u"sessionIdField"_s), u"31"_s);
    EXPECT_EQ(text(u"codeField"_s), u"00000031"_s);

    click(u"confirmButton"_s);
    ASSERT_TRUE(runUntil([&] { return item(u"confirmedCard"_s)->isVisible(); }));
    EXPECT_EQ(text(u"confirmedLine"_s), kPresentLine);
    click(u"confirmButton"_s);
    // The card is visible from the first confirmation already, so the wait also counts the calls;
    // otherwise it could end before the second request had left.
    ASSERT_TRUE(runUntil([&] { return transport->calls.size() == 2 && item(u"confirmedCard"_s)->isVisible(); }));
    EXPECT_EQ(text(u"confirmedLine"_s), kPresentLine);
    EXPECT_EQ(transport->checkInEvents, 1);

    // The line break at the end mimics text copied with its line and must not spoil the
    // invitation.
    clipboard->current = AttendanceInvitation{30, u"00000030"_s}.encode() + u"\n"_s;
    click(u"pasteButton"_s);
    EXPECT_EQ(text(u"sessionIdField"_s), u"30"_s);
    EXPECT_EQ(text(u"codeField"_s), u"00000030"_s);
    EXPECT_FALSE(item(u"confirmedCard"_s)->isVisible());

    // The history, from the bar, over the same service: 30 sessions, then the oldest one.
    click(u"checkInBarAction"_s);
    ASSERT_EQ(navigator->currentRoute(), routes::studentAttendanceHistory);
    ASSERT_TRUE(runUntil([&] { return !item(u"historyProgress"_s)->isVisible(); }));
    // The route made its own controller, so the test gets it from the page's property.
    auto *history = item(u"studentAttendanceHistoryScreen"_s)->property("controller").value<StudentAttendanceHistoryController *>();
    ASSERT_NE(history, nullptr);
    // A full page is 30 sessions, here 32 down to 3, with 2 and 1 left for the next request.
    ASSERT_EQ(history->sessions().size(), 30);
    // The top three cards are 32, set absent above, 31, just checked in, and 30, whose invitation
    // was pasted but not confirmed and so left no mark.
    EXPECT_EQ(history->sessions()[0].toMap()[u"status"_s].toString(), u"Отсутствует"_s);
    EXPECT_EQ(history->sessions()[1].toMap()[u"status"_s].toString(), u"Присутствует"_s);
    EXPECT_EQ(history->sessions()[2].toMap()[u"status"_s].toString(), u"Не отмечен"_s);
    EXPECT_TRUE(item(u"savedLine"_s)->isVisible());
    EXPECT_TRUE(text(u"savedLine"_s).startsWith(u"Без связи · сохранённая история от 2025-03-14 "_s));
    // Below thirty cards, out of sight: the keyboard reaches it.
    transport->offlineSaved.reset();
    QQuickItem *historyScreen = item(u"studentAttendanceHistoryScreen"_s);
    ASSERT_NE(testing::tabTo(harness->window(), historyScreen, u"moreButton"_s), nullptr);
    QTest::keyClick(&harness->window(), Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !history->busy(); }));
    (void)harness->grab();
    // The older page adds 2 and 1 to the 30 already listed. That makes 32 with session 1 last, and
    // nothing older remains to ask for.
    EXPECT_EQ(idsOf(*history).size(), 32u);
    EXPECT_EQ(idsOf(*history).back(), 1);
    EXPECT_FALSE(item(u"moreButton"_s)->isVisible());
    EXPECT_FALSE(item(u"savedCopy"_s)->isVisible());

    // A refresh that arrives after its page closed changes nothing.
    async::Deferred<Reply> late = transport->holdNext();
    click(u"historyBarAction"_s);
    navigator->pop();
    ASSERT_EQ(navigator->currentRoute(), routes::attendanceCheckIn);
    late.complete(historyPage({}));
    // Lets the late reply run its course after the page has gone; the check-in below must remain
    // the current route.
    testing::drainEvents();
    EXPECT_EQ(navigator->currentRoute(), routes::attendanceCheckIn);
}

} // namespace
} // namespace kelmor::attendance_pages
