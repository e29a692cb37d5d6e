// The attendance client over a recording transport: what each operation sends, what it
// refuses to send, and how strictly it reads the replies.

#include "core/attendance/attendance_api.h"
#include "core/attendance/attendance_models.h"
#include "model_fields.h"
#include "support/printers.h"
#include "support/recording_attendance_transport.h"
#include "support/run_task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace kelmor {
namespace {

using testing::RecordingTransport;
using testing::runTask;
const auto parsed = test::parsedJson;

// Each call builds a fresh document, so a test may change its copy without touching another's. The
// status is present and the revision an integer 3; readers are expected to refuse a revision such
// as 7.5 or "3".
Json validEntry()
{
    return parsed(R"({"userid": 501, "fullname": "Соколова Анна", "status": "present", "revision": 3,
                      "note": "на месте"})");
}

// Holds each key that the session rules name, because expectExactKeys asserts that a key is there
// before it spoils it. Expiry 1725265800 is 2 September 2024, 08:30 UTC; creation lies 3600
// seconds earlier and the server time 800 seconds after creation, at 07:43:20.
Json validSession()
{
    Json session = parsed(R"({"id": 41, "courseid": 7, "title": "Лекция 3", "expires": 1725265800,
        "closed": false, "code": "AB12CD34EF56", "localonly": false, "pending": false, "groupid": 12,
        "groupname": "ИВТ-21", "coursename": "Базы данных", "timecreated": 1725262200,
        "servertime": 1725263000, "entries": []})");
    // Exactly one marked entry under id 41 also makes this a reply that checkIn(41, ...) accepts.
    // A second default entry, or the status unknown, would break the check-in row of wireCases.
    session["entries"].push_back(validEntry());
    return session;
}

// The offline_saved member is spelled out as null rather than left out, since the key rules for a
// page require the key to exist in the valid document.
Json sessionPage()
{
    Json page = parsed(R"({"sessions": [], "nextbeforeid": 40, "offline_saved": null})");
    page["sessions"].push_back(validSession());
    return page;
}

Json auditEvent()
{
    return parsed(R"({"id": 9, "actor": "Петров П. П.", "student": "Соколова Анна", "action": "setmark",
                      "oldstatus": "unknown", "newstatus": "late", "note": "опоздала", "timecreated": 1725265800})");
}

Json auditPage()
{
    Json page = parsed(R"({"events": [], "nextbeforeid": 0})");
    page["events"].push_back(auditEvent());
    return page;
}

// The six counts add up to 8 (0 + 3 + 1 + 1 + 1 + 2), the same number that report() gives as its
// sessions. The totals checked in ReportRowsCountEveryStatus are worked out from these values, so
// change both together.
Json reportRow()
{
    return parsed(R"({"userid": 501, "fullname": "Соколова Анна", "unknown": 0, "present": 3, "partial": 1,
                      "late": 1, "excused": 1, "absent": 2})");
}

Json report()
{
    Json value = parsed(R"({"sessions": 8, "rows": []})");
    value["rows"].push_back(reportRow());
    return value;
}

// Member order matters: members are initialised in the order of declaration, so the transport must
// exist before it is handed to the api. The shared pointer leaves the test a handle on the same
// object the client calls, to set the reply beforehand and read the calls afterwards.
struct Client {
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    AttendanceApi api{transport};
};

// Runs one operation to its end; its failure, or nothing on success.
using Operation = std::function<std::optional<AttendanceFailure>(AttendanceApi &)>;

// Operations answer with different models, and this drops the model so that they all fit the one
// Operation signature. Nothing means success; a caller that needs the value itself, as the
// check-in test does, has to call runTask directly.
template <typename T>
std::optional<AttendanceFailure> outcome(QCoro::Task<AttendanceResult<T>> task)
{
    auto result = runTask(std::move(task));
    if (result)
        return std::nullopt;
    return std::move(result).error();
}

// The status keeps its default because setMark takes the new status as a separate argument. From
// the entry, the expected call takes userid 501 and revision 3.
AttendanceEntry markedEntry()
{
    AttendanceEntry entry;
    entry.userid = 501;
    entry.fullname = QStringLiteral("Соколова Анна");
    entry.revision = 3;
    return entry;
}

// ---------------------------------------------------------------------------------------
// Calls

struct WireCase {
    const char *name;
    // Takes the client as an argument rather than capturing one, so the same row can run against a
    // fresh client and transport each time.
    Operation run;
    // Has to satisfy the reader behind the operation, or the row would fail with a reply error
    // although the call itself was right.
    Json reply;
    const char *function;
    AttendanceParams params;
};

// Shared by two tests: one compares what is sent, the other replaces the reply with a failure and
// checks that it comes back. A new row therefore joins both. The rows also pin the values a caller
// leaves out: a before id of 0, a limit of 30 for sessions and 50 for audit events.
std::vector<WireCase> wireCases()
{
    using P = AttendanceParams;
    Json options = parsed(R"({"version": 3, "groups": [{"id": 12, "name": "ИВТ-21"}], "wholecourse": 1})");
    return {
        {"history without a before id", [](AttendanceApi &api) { return outcome(api.history(7)); }, sessionPage(),
         "local_kelmor_list_sessions", P{{"courseid", "7"}, {"beforeid", "0"}, {"limit", "30"}}},
        {"history after a page", [](AttendanceApi &api) { return outcome(api.history(7, 900)); }, sessionPage(),
         "local_kelmor_list_sessions", P{{"courseid", "7"}, {"beforeid", "900"}, {"limit", "30"}}},
        {"my history", [](AttendanceApi &api) { return outcome(api.myHistory(55)); }, sessionPage(),
         "local_kelmor_my_sessions", P{{"beforeid", "55"}, {"limit", "30"}}},
        {"get", [](AttendanceApi &api) { return outcome(api.get(41)); }, validSession(),
         "local_kelmor_get_session", P{{"sessionid", "41"}}},
        {"options", [](AttendanceApi &api) { return outcome(api.options(7)); }, options,
         "local_kelmor_get_options", P{{"courseid", "7"}}},
        {"open",
         [](AttendanceApi &api) {
             // The title is trimmed at both ends but keeps its inner space: "  Лекция 3 \n" goes
             // out as "Лекция 3". The duration becomes whole seconds in text, "90", and group 0 is
             // still sent rather than dropped.
             return outcome(api.open(7, seconds(90), 0, QStringLiteral("d2c1-77"), QStringLiteral("  Лекция 3 \n")));
         },
         validSession(), "local_kelmor_open_session",
         P{{"courseid", "7"}, {"title", "Лекция 3"}, {"requestid", "d2c1-77"}, {"duration", "90"}, {"groupid", "0"}}},
        {"close", [](AttendanceApi &api) { return outcome(api.close(41)); }, validSession(),
         "local_kelmor_close_session", P{{"sessionid", "41"}}},
        {"check-in with a typed code",
         [](AttendanceApi &api) { return outcome(api.checkIn(41, QStringLiteral("ab12cd 34ef56\n"))); },
         validSession(), "local_kelmor_check_in", P{{"sessionid", "41"}, {"code", "AB12CD34EF56"}}},
        {"set mark",
         [](AttendanceApi &api) {
             // The note is trimmed before sending, and the revision comes from the entry passed
             // in, so a stale entry would send a stale revision.
             return outcome(api.setMark(41, markedEntry(), AttendanceStatus::late, QStringLiteral("  опоздала ")));
         },
         validSession(), "local_kelmor_set_mark",
         P{{"sessionid", "41"}, {"userid", "501"}, {"status", "late"}, {"revision", "3"}, {"note", "опоздала"}}},
        {"audit", [](AttendanceApi &api) { return outcome(api.audit(41, 0)); }, auditPage(),
         "local_kelmor_get_audit", P{{"sessionid", "41"}, {"beforeid", "0"}, {"limit", "50"}}},
        {"report",
         [](AttendanceApi &api) {
             // The period ends half a second after 23:59:59, and the expected "until" is
             // 1738367999: the fraction is cut off. Rounding up would give 1738368000, which is
             // already midnight of 1 February.
             return outcome(api.report(7, DateTime::utc(2024, 9, 1), DateTime::utc(2025, 1, 31, 23, 59, 59, 500), 12));
         },
         report(), "local_kelmor_get_report",
         P{{"courseid", "7"}, {"from", "1725148800"}, {"until", "1738367999"}, {"groupid", "12"}}},
    };
}

TEST(AttendanceApiCalls, EachOperationSendsItsFunctionWithTextParametersInOrder)
{
    for (const WireCase &c : wireCases()) {
        SCOPED_TRACE(c.name);
        // A new client for each row keeps the recorded calls apart; with a shared one the count of
        // 1 below would hold for the first row alone.
        Client client;
        client.transport->reply = Result<Json, AttendanceFailure>::ok(c.reply);
        const auto failure = c.run(client.api);
        // The message is streamed when the expectation fails, that is, when a failure is there to
        // dereference; on success the right-hand side is not evaluated.
        EXPECT_FALSE(failure) << failure->message();
        // An assertion rather than an expectation, because the next lines index the first call and
        // must not run on an empty list.
        ASSERT_EQ(client.transport->calls.size(), 1u);
        EXPECT_EQ(client.transport->calls[0].function, QString::fromLatin1(c.function));
        EXPECT_EQ(client.transport->calls[0].params, c.params);
    }
}

TEST(AttendanceApiCalls, TransportFailuresPassThroughUnchanged)
{
    // A refusal by Moodle that arrived with HTTP status 200, so the failure cannot be recognised
    // by its status code. Its cause is part of the value compared below.
    const ApiFailure moodleError(ApiFailureKind::validation, QStringLiteral("Неверный код отметки"), 200,
                                 FailureCause{QStringLiteral("moodle_exception: invalidcode"), std::nullopt});
    const ApiFailure offline = ApiFailure::fromException(TransportError::connectionRefused());
    // The transport's own refusals (a queue that is being sent, a function it never
    // forwards) reach the caller as they are, kind and text included.
    const AttendanceRefusal busy{AttendanceRefusal::Kind::state, QStringLiteral("Дождитесь окончания синхронизации.")};
    const AttendanceRefusal never{AttendanceRefusal::Kind::unsupported,
                                  QStringLiteral("Use the student client or the explicit import queue.")};
    // Four failures times eleven operations give 44 runs. The whole failure is compared, so an
    // operation that rewrapped it or swapped its text would be noticed even if it still failed.
    for (const AttendanceFailure &failure :
         {AttendanceFailure(moodleError), AttendanceFailure(offline), AttendanceFailure(busy), AttendanceFailure(never)}) {
        for (const WireCase &c : wireCases()) {
            SCOPED_TRACE(c.name);
            Client client;
            client.transport->reply = Result<Json, AttendanceFailure>::fail(failure);
            const auto result = c.run(client.api);
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, failure);
        }
    }
}

TEST(AttendanceApiCalls, InvalidParametersAreRefusedBeforeAnyCall)
{
    const DateTime start = DateTime::local(2024, 9, 1, 8, 30);
    // Builds an operation from a period length. Start and length are captured by value because the
    // operation runs after this helper has returned, when references to its parameters would
    // dangle.
    const auto report = [start](Duration length) {
        return [start, length](AttendanceApi &api) { return outcome(api.report(7, start, start.add(length), 0)); };
    };
    const auto setMark = [](const char *note) {
        // Captures the bare pointer, which is fine for the string literals used here since they
        // live as long as the program. A temporary string's characters would be gone by the time
        // the operation runs.
        return [note](AttendanceApi &api) {
            return outcome(api.setMark(41, markedEntry(), AttendanceStatus::excused, QString::fromUtf8(note)));
        };
    };
    const QString noReason = QStringLiteral("Укажите причину исправления.");
    // The same text answers a period that is too long and one that is empty or negative, so the
    // message alone does not tell which bound was crossed.
    const QString tooLong = QStringLiteral("Выберите период до одного года.");
    // The rows sit on both sides of each bound. A note needs one character left after trimming, so
    // " ы " passes and "\n\t \r\n" does not. A period must be longer than zero and shorter than
    // 371 days: 370 days, 23 hours and 59 minutes still goes out, 371 days exactly does not.
    const struct {
        const char *name;
        Operation run;
        std::optional<QString> refusal; // nothing: the call goes out
    } cases[] = {
        {"empty note", setMark(""), noReason},
        {"note of spaces", setMark("   "), noReason},
        {"note of line breaks and tabs", setMark("\n\t \r\n"), noReason},
        {"note of one letter", setMark(" ы "), std::nullopt},
        {"period ending at its start", report(Duration(0)), tooLong},
        {"period ending before its start", report(-hours(24)), tooLong},
        {"period of 371 days", report(days(371)), tooLong},
        {"period of 370 days", report(days(370)), std::nullopt},
        {"period of 370 days and some hours", report(days(370) + hours(23) + minutes(59)), std::nullopt},
        {"period of one second", report(seconds(1)), std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        const auto failure = c.run(client.api);
        if (c.refusal) {
            ASSERT_TRUE(failure);
            // A refusal made by the client itself must be told apart from a failure of the
            // transport or an unreadable reply; hence the check of its kind before its text.
            ASSERT_TRUE(failure->argumentError());
            EXPECT_EQ(failure->message(), *c.refusal);
            EXPECT_TRUE(client.transport->calls.empty());
        } else {
            // No reply was set up for these rows, so the returned failure is deliberately left
            // unchecked. That the call was made is enough to show the parameters were accepted.
            EXPECT_EQ(client.transport->calls.size(), 1u);
        }
    }
}

// ---------------------------------------------------------------------------------------
// Check-in

TEST(AttendanceCheckIn, CodeLosesEveryWhiteSpaceAndIsUpperCased)
{
    const struct {
        const char *typed;
        const char *sent;
    } cases[] = {
        {"ab12cd 34ef56", "AB12CD34EF56"},
        {"AB12CD34EF56\n", "AB12CD34EF56"},
        {"  1234 \t 5678  ", "12345678"},
        {"ab\u00a012\u2003cd\r\n34ef56", "AB12CD34EF56"}, // no-break and em spaces too
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(AttendanceApi::normalizeCheckInCode(QString::fromUtf8(c.typed)), QString::fromUtf8(c.sent));
    }
}

// All these replies are readable sessions, so a refusal comes from the check that checkIn adds
// after reading. It wants the session that was asked for, exactly one entry, and a status other
// than unknown; even two entries that both say present do not confirm.
TEST(AttendanceCheckIn, OnlyTheCallersOwnTakenMarkInThatSessionConfirms)
{
    // Makes one entry per status, so the length of the list decides the number of entries. The id
    // defaults to the session the test checks in to; passing 42 gives an answer about another one.
    const auto withEntries = [](std::initializer_list<const char *> statuses, qint64 id = 41) {
        Json session = validSession();
        session["id"] = id;
        // Clears the entry that validSession brings along; without this each list would be one
        // longer, and the row with no entry would hold a mark.
        session["entries"] = Json::array();
        for (const char *status : statuses) {
            Json entry = validEntry();
            entry["status"] = status;
            session["entries"].push_back(entry);
        }
        return session;
    };
    const struct {
        const char *name;
        Json reply;
        bool confirmed;
    } cases[] = {
        {"present", withEntries({"present"}), true},
        {"late", withEntries({"late"}), true},
        {"absent is still a mark", withEntries({"absent"}), true},
        {"still unknown", withEntries({"unknown"}), false},
        {"another session", withEntries({"present"}, 42), false},
        {"two entries", withEntries({"present", "present"}), false},
        {"no entry", withEntries({}), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Client client;
        client.transport->reply = Result<Json, AttendanceFailure>::ok(c.reply);
        auto result = runTask(client.api.checkIn(41, QStringLiteral("12345678")));
        if (c.confirmed) {
            ASSERT_TRUE(result) << result.error().message();
            EXPECT_EQ(result.value().id, 41);
        } else {
            ASSERT_FALSE(result);
            ASSERT_TRUE(result.error().replyError());
            // The reply had the right keys and kinds, so the error is of kind format rather than
            // type, the kind expected of a member holding the wrong sort of value.
            EXPECT_EQ(result.error().replyError()->kind, JsonModelError::Kind::format);
            EXPECT_EQ(result.error().message(), QStringLiteral("Сервер не подтвердил личную отметку."));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Readers: exact lower-case keys and kinds

using Reader = std::function<std::optional<JsonModelError>(const Json &)>;

// Turns a reader of any model into the one Reader signature by keeping the error and dropping the
// model, much as outcome does for operations. The model type is deduced from the function pointer,
// so a table can mix sessions, pages and rows.
template <typename T>
Reader readerOf(ModelResult<T> (*read)(const Json &))
{
    // The return type has to be written out: the two returns have different types, nullopt and an
    // error, and deduction would fail.
    return [read](const Json &value) -> std::optional<JsonModelError> {
        auto result = read(value);
        if (result)
            return std::nullopt;
        return result.error();
    };
}

struct KeyRule {
    const char *key;
    bool required;
    // Must be a kind the reader refuses for this key. Where a reader tolerates a near kind, as
    // report row counts do with fractions, the rule uses text or an object instead.
    Json wrongKind;
};

// For every key: a value of the wrong kind fails with a type error at that key; the key
// capitalised ("Id") or holding null fails the reader when the key is required and is ignored
// otherwise.
void expectExactKeys(const char *model, const Reader &read, const Json &valid, const std::vector<KeyRule> &rules)
{
    SCOPED_TRACE(model);
    // The unspoiled document must read first; otherwise each error below could come from some
    // other member and say nothing about the key under test.
    ASSERT_FALSE(read(valid)) << read(valid)->message();
    for (const KeyRule &rule : rules) {
        SCOPED_TRACE(rule.key);
        // A rule for an absent key would test nothing: removing it changes nothing, and operator[]
        // would quietly add a null under that name.
        ASSERT_TRUE(valid.contains(rule.key));
        const QString key = QString::fromLatin1(rule.key);

        Json wrong = valid;
        wrong[rule.key] = rule.wrongKind;
        const auto wrongError = read(wrong);
        ASSERT_TRUE(wrongError);
        // Holds for optional keys too. Optional means the key may be missing or null, not that a
        // value of another kind is passed over.
        EXPECT_EQ(wrongError->kind, JsonModelError::Kind::type);
        EXPECT_EQ(wrongError->path, key);

        Json renamed = valid;
        // A copy, not a reference, because the next line erases the member it was read from.
        const Json member = renamed[rule.key];
        renamed.erase(rule.key);
        // Capitalises the first letter alone: "id" becomes "Id" and "offline_saved" becomes
        // "Offline_saved". The value stays valid, so a required key fails here just because its
        // name no longer matches.
        renamed[QString(key.left(1).toUpper() + key.mid(1)).toStdString()] = member;
        Json nulled = valid;
        nulled[rule.key] = nullptr;
        for (const Json &variant : {renamed, nulled}) {
            const auto error = read(variant);
            if (rule.required) {
                ASSERT_TRUE(error);
                // The path must name the lower-case key that was looked for, in the missing case
                // as in the null one. The kind is not compared.
                EXPECT_EQ(error->path, key);
            } else {
                EXPECT_FALSE(error) << error->message();
            }
        }
    }
}

TEST(AttendanceReaders, KeysAreExactLowerCaseAndOfOneKind)
{
    // The text looks like a number on purpose: a reader that converted "7" to 7 would pass over
    // it, and these rules demand an error.
    const Json text = "7";
    const Json number = 7;
    const Json real = 7.5;
    const Json object = Json::object();
    expectExactKeys("entry", readerOf(&AttendanceEntry::fromJson), validEntry(),
                    {{"userid", true, text}, {"fullname", true, number}, {"status", true, number},
                     {"revision", true, real}, {"note", false, number}});
    // The closed, localonly and pending flags have no rules here because they do not follow them:
    // a wrong kind reads as false instead of failing. FlagsTakeOnlyTheirOwnTrueForms covers them.
    expectExactKeys("session", readerOf(&AttendanceSession::fromJson), validSession(),
                    {{"id", true, text}, {"courseid", true, real}, {"title", true, number},
                     {"expires", true, real}, {"code", false, number}, {"groupid", false, text},
                     {"groupname", false, number}, {"coursename", false, object}, {"timecreated", false, text},
                     {"servertime", false, real}, {"entries", true, object}});
    expectExactKeys("group", readerOf(&AttendanceGroup::fromJson), parsed(R"({"id": 12, "name": "ИВТ-21"})"),
                    {{"id", true, text}, {"name", true, number}});
    // An event's note is required, unlike the note of an entry, which may be missing or null.
    expectExactKeys("audit event", readerOf(&AttendanceAudit::fromJson), auditEvent(),
                    {{"id", true, text}, {"actor", true, number}, {"student", true, number},
                     {"action", true, number}, {"oldstatus", true, number}, {"newstatus", true, number},
                     {"note", true, number}, {"timecreated", true, text}});
    expectExactKeys("report", readerOf(&AttendanceReport::fromJson), report(),
                    {{"sessions", true, real}, {"rows", true, object}});
    expectExactKeys("report row", readerOf(&AttendanceReportRow::fromJson), reportRow(),
                    {{"userid", true, text}, {"fullname", true, number}, {"unknown", false, text},
                     {"present", false, text}, {"partial", false, text}, {"late", false, text},
                     {"excused", false, text}, {"absent", false, object}});
    expectExactKeys("session page", readerOf(&readAttendanceSessionPage), sessionPage(),
                    {{"sessions", true, object}, {"nextbeforeid", false, text}, {"offline_saved", false, number}});
    // The continuation is required on an audit page but optional on a session page, where its
    // absence reads as 0.
    expectExactKeys("audit page", readerOf(&readAttendanceAuditPage), auditPage(),
                    {{"events", true, object}, {"nextbeforeid", true, text}});
}

// One bad item fails the whole document; it is not skipped. The path leads to it from the root,
// with positions counted from 0, so the second entry's status is entries[1].status.
TEST(AttendanceReaders, ListItemsMustBeReadableObjects)
{
    Json badStatus = validSession();
    badStatus["entries"].push_back(validEntry());
    // Status names are matched with their case, so "Present" is as unknown to the reader as any
    // other word.
    badStatus["entries"][1]["status"] = "Present";
    Json notAnObject = validSession();
    notAnObject["entries"][0] = "Соколова Анна";
    Json pageItem = sessionPage();
    pageItem["sessions"][0]["entries"][0]["revision"] = "3";
    Json groupItem = parsed(R"({"version": 2, "groups": [[12, "ИВТ-21"]]})");
    Json eventItem = auditPage();
    eventItem["events"][0].erase("actor");
    Json rowItem = report();
    // The report already holds one good row, so the null lands at rows[1], which shows that the
    // index is the item's own and not simply the first.
    rowItem["rows"].push_back(nullptr);

    const struct {
        const char *name;
        Reader read;
        Json value;
        const char *path;
    } cases[] = {
        {"a status outside the six names", readerOf(&AttendanceSession::fromJson), badStatus, "entries[1].status"},
        {"an entry that is a text", readerOf(&AttendanceSession::fromJson), notAnObject, "entries[0]"},
        {"a mark inside a page", readerOf(&readAttendanceSessionPage), pageItem, "sessions[0].entries[0].revision"},
        {"a group that is a list", readerOf(&AttendanceOptions::fromJson), groupItem, "groups[0]"},
        {"an event without its actor", readerOf(&readAttendanceAuditPage), eventItem, "events[0].actor"},
        {"a null row", readerOf(&AttendanceReport::fromJson), rowItem, "rows[1]"},
        {"a reply that is a list", readerOf(&AttendanceSession::fromJson), Json::array(), ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = c.read(c.value);
        ASSERT_TRUE(error);
        // An error in the document itself, such as a list where an object belongs, has no member
        // to name and is expected with an empty path.
        EXPECT_EQ(error->path, QString::fromLatin1(c.path));
    }
}

TEST(AttendanceReaders, SessionValues)
{
    // Mixes the two ways an optional member can be absent, null and erased, to show that both give
    // the same empty values.
    Json value = validSession();
    value["code"] = nullptr;
    value["groupname"] = nullptr;
    value.erase("coursename");
    value.erase("servertime");
    value["entries"] = Json::array();
    for (const char *status : {"present", "unknown", "late", "partial", "excused", "absent"}) {
        Json entry = validEntry();
        entry["status"] = status;
        entry.erase("note");
        value["entries"].push_back(entry);
    }
    auto result = AttendanceSession::fromJson(value);
    ASSERT_TRUE(result) << result.error().message();
    const AttendanceSession &session = result.value();
    EXPECT_EQ(session.expires, DateTime::utc(2024, 9, 2, 8, 30));
    EXPECT_TRUE(session.expires.isUtc());
    // Qt compares a null string equal to an empty one, so this passes for either; it does not pin
    // which of the two the reader leaves.
    EXPECT_EQ(session.code, QString());
    EXPECT_EQ(session.groupname, QString());
    EXPECT_EQ(session.coursename, QString());
    EXPECT_FALSE(session.servertime);
    ASSERT_EQ(session.entries.size(), 6u);
    EXPECT_EQ(session.entries[1].status, AttendanceStatus::unknown);
    EXPECT_EQ(session.entries[1].note, QString());
    // Each of the six statuses occurs once, so 3 means that half of them count as confirmed and
    // the others, unknown among them, do not all slip in.
    EXPECT_EQ(session.confirmed(), 3);

    value["servertime"] = 1725263000;
    auto withClock = AttendanceSession::fromJson(value);
    ASSERT_TRUE(withClock);
    ASSERT_TRUE(withClock.value().servertime);
    EXPECT_EQ(*withClock.value().servertime, DateTime::utc(2024, 9, 2, 7, 43, 20));

    // A number of seconds whose microseconds do not fit is refused, not wrapped.
    value["expires"] = std::int64_t(9'300'000'000'000'000);
    // The number itself fits 64 bits, but times a million it is 9.3e21, far above the limit of
    // about 9.2e18. The refusal therefore belongs to the conversion, and it names the member at
    // fault.
    const auto huge = AttendanceSession::fromJson(value);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().path, QStringLiteral("expires"));
}

TEST(AttendanceReaders, FlagsTakeOnlyTheirOwnTrueForms)
{
    // A marker for "erase the key". Null cannot serve, because null is a value under test in its
    // own right; the discarded kind does not come out of ordinary JSON text.
    const Json absent = Json::value_t::discarded;
    // The closed flag accepts true and a number equal to 1, be it 1 or 1.0, while localonly and
    // pending accept the boolean alone. Other values, 2 and "1" included, mean false without
    // making the session unreadable.
    const struct {
        const char *key;
        Json value;
        bool expected;
    } cases[] = {
        {"closed", true, true},
        {"closed", 1, true},
        {"closed", 1.0, true},
        {"closed", "1", false},
        {"closed", 0, false},
        {"closed", 2, false},
        {"closed", false, false},
        {"closed", nullptr, false},
        {"closed", absent, false},
        {"localonly", true, true},
        {"localonly", 1, false},
        {"localonly", "true", false},
        {"localonly", absent, false},
        {"pending", true, true},
        {"pending", 1, false},
        {"pending", nullptr, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.value.dump());
        Json value = validSession();
        if (c.value.is_discarded())
            value.erase(c.key);
        else
            value[c.key] = c.value;
        auto session = AttendanceSession::fromJson(value);
        ASSERT_TRUE(session) << session.error().message();
        const bool flag = std::string(c.key) == "closed"      ? session.value().closed
                          : std::string(c.key) == "localonly" ? session.value().localonly
                                                              : session.value().pending;
        EXPECT_EQ(flag, c.expected);
    }
}

TEST(AttendanceReaders, PagesCarryTheirContinuationAndSavedDate)
{
    const struct {
        const char *name;
        // Raw JSON spliced in after the sessions list; an empty text leaves the member out
        // altogether, which a parsed value could not express.
        const char *members;
        qint64 nextBeforeId;
        std::optional<DateTime> saved;
    } cases[] = {
        {"null continuation", R"("nextbeforeid": null)", 0, std::nullopt},
        {"no continuation", "", 0, std::nullopt},
        {"continuation", R"("nextbeforeid": 40)", 40, std::nullopt},
        {"saved copy", R"("offline_saved": "2024-09-02T10:15:00Z")", 0, DateTime::utc(2024, 9, 2, 10, 15)},
        {"unreadable saved date", R"("offline_saved": "вчера")", 0, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The comma is added only when a member follows, since {"sessions": [], } would not be
        // valid JSON.
        const QByteArray text = QByteArrayLiteral(R"({"sessions": [])") + (*c.members ? ", " : "") + c.members + "}";
        auto page = readAttendanceSessionPage(parsed(text.constData()));
        ASSERT_TRUE(page) << page.error().message();
        EXPECT_TRUE(page.value().items.empty());
        EXPECT_EQ(page.value().nextBeforeId, c.nextBeforeId);
        // A text that is not a date gives no saved date and the page still reads. A value that is
        // not a text, such as a number, is a type error under the key rules.
        EXPECT_EQ(page.value().offlineSaved, c.saved);
    }

    auto audit = readAttendanceAuditPage(auditPage());
    ASSERT_TRUE(audit);
    ASSERT_EQ(audit.value().items.size(), 1u);
    const AttendanceAudit &event = audit.value().items[0];
    // Event times are handed out in local time, whereas a session's expiry stays in UTC. The
    // expected value goes through toLocal as well, so the check does not depend on the zone of the
    // machine.
    EXPECT_FALSE(event.timecreated.isUtc());
    EXPECT_EQ(event.timecreated, DateTime::utc(2024, 9, 2, 8, 30).toLocal());
    EXPECT_EQ(event.newstatus, QStringLiteral("late"));
    EXPECT_FALSE(audit.value().offlineSaved);
}

TEST(AttendanceReaders, OptionsNeedTheModuleFromVersionTwo)
{
    const QString outdated = QStringLiteral("Обновите модуль посещаемости Moodle.");
    // Below version 2, or with none given, the answer is the request to update. A version of the
    // wrong kind is reported as a type error instead. Partial marks are supported from version 3
    // on, and wholecourse takes true or 1 but not "1", which reads as false.
    const struct {
        const char *reply;
        std::optional<QString> error; // nothing: read
        bool supportsPartial;
        bool wholeCourse;
    } cases[] = {
        {R"({"groups": []})", outdated, false, false},
        {R"({"version": null, "groups": []})", outdated, false, false},
        {R"({"version": 1, "groups": []})", outdated, false, false},
        {R"({"version": "3", "groups": []})", QStringLiteral("version: expected integer, got string"), false, false},
        {R"({"version": 2, "groups": []})", std::nullopt, false, false},
        {R"({"version": 3, "groups": [], "wholecourse": true})", std::nullopt, true, true},
        {R"({"version": 4, "groups": [], "wholecourse": 1})", std::nullopt, true, true},
        {R"({"version": 3, "groups": [], "wholecourse": "1"})", std::nullopt, true, false},
        {R"({"version": 3})", QStringLiteral("groups: missing"), false, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        auto options = AttendanceOptions::fromJson(parsed(c.reply));
        if (c.error) {
            ASSERT_FALSE(options);
            EXPECT_EQ(options.error().message(), *c.error);
            continue;
        }
        ASSERT_TRUE(options) << options.error().message();
        EXPECT_EQ(options.value().supportsPartial, c.supportsPartial);
        EXPECT_EQ(options.value().wholeCourse, c.wholeCourse);
    }

    auto groups = AttendanceOptions::fromJson(
        parsed(R"({"version": 2, "groups": [{"id": 12, "name": "ИВТ-21"}, {"id": 13, "name": "ИВТ-22"}]})"));
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups.value().groups,
              (std::vector<AttendanceGroup>{{12, QStringLiteral("ИВТ-21")}, {13, QStringLiteral("ИВТ-22")}}));
}

// Missing and null counts are 0, and a fraction is cut rather than rounded: 2.9 partial reads as
// 2.
TEST(AttendanceReaders, ReportRowsCountEveryStatus)
{
    Json row = reportRow();
    row.erase("late");
    row["partial"] = 2.9;
    row["excused"] = nullptr;
    auto read = AttendanceReportRow::fromJson(row);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read.value().count(AttendanceStatus::late), 0);
    EXPECT_EQ(read.value().count(AttendanceStatus::partial), 2);
    EXPECT_EQ(read.value().count(AttendanceStatus::excused), 0);

    auto full = AttendanceReport::fromJson(report());
    ASSERT_TRUE(full);
    EXPECT_EQ(full.value().sessions, 8);
    const AttendanceReportRow &counted = full.value().rows.at(0);
    // Attended is present, partial and late: 3 + 1 + 1 = 5. Adding the 2 absences gives the 7
    // evaluated, and the 1 excused brings the total to 8. The row has no unknown marks, so these
    // numbers do not show how evaluated() treats them.
    EXPECT_EQ(counted.attended(), 5);
    EXPECT_EQ(counted.evaluated(), 7);
    EXPECT_EQ(counted.total(), 8);
}

} // namespace
} // namespace kelmor
