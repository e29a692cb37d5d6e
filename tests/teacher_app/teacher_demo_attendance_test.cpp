// The demo attendance service on a fake clock: one journey of calls with what each answers
// or refuses, the session list's pages, and a session opened, checked into from the
// student's client, corrected, audited and reported through the attendance clients.

#include "teacher_app/data/teacher_demo_repository.h"

#include "core/attendance/attendance_demo_student.h"
#include "support/fake_scheduler.h"
#include "support/run_task.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <functional>
#include <stdexcept>

namespace kelmor::teacher::test {
namespace {

using kelmor::testing::FakeScheduler;
using kelmor::testing::runTask;
using namespace Qt::StringLiterals;

// The texts are compared word for word with the service's refusals, so a changed wording there has
// to be changed here as well.
const char *const kExpired = "Время отметки истекло. Обратитесь к преподавателю.";
const char *const kBadMark = "Нет участника или причины";
const char *const kBadSession = "Неверные параметры занятия.";
const char *const kNoRights = "Недостаточно прав.";
const char *const kNoSession = "Сессия не найдена.";
// Marks a call outside the protocol. It is recognised by its address and not by its text, so a
// step has to name this constant; writing another literal in its place would not do.
const char *const kMisuse = "";

// The parameters with one more at the end.
AttendanceParams operator<<(AttendanceParams params, std::pair<QString, QString> extra)
{
    // The list came in by value, so the caller's own list stays as it was and a step can be
    // written as open(…) << std::pair(…).
    params.push_back(std::move(extra));
    return params;
}

// Keeps the order of the list, so comparing the result checks sorting as well. The key must be
// present in each item: on a const Json the index operator doesn't add a missing key but breaks
// its precondition. Sessions use the default key, entries and report rows pass "userid".
std::vector<qint64> idsIn(const Json &list, const char *key = "id")
{
    std::vector<qint64> ids;
    for (const Json &item : list)
        ids.push_back(item[key].get<qint64>());
    return ids;
}

// The same for text fields, with the same demand that each item has the key. The strings are
// UTF-8, so they compare directly with the literals in this file.
std::vector<std::string> fieldIn(const Json &list, const char *key)
{
    std::vector<std::string> values;
    for (const Json &item : list)
        values.push_back(item[key].get<std::string>());
    return values;
}

// One demonstration backend serves a teacher's client and a student's client over the same
// sessions, so what one side does is visible to the other. Time stands still unless a test moves
// the scheduler.
class DemoAttendanceTest : public ::testing::Test {
protected:
    // Goes to the transport beneath the client's typed methods, which lets a test send missing,
    // malformed or unknown parameters. The service prefix is added here, so steps give the short
    // function name.
    AttendanceResult<Json> call(bool student, const QString &function, const AttendanceParams &params)
    {
        AttendanceApi &api = student ? demo.studentAttendance() : demo.attendance();
        return runTask(api.transport()->call(u"local_kelmor_"_s + function, params));
    }

    // For calls that have to succeed. It throws because an ASSERT can't be used in a function that
    // returns a value; GoogleTest reports the exception as a failure of the test and the body
    // stops there.
    Json ok(bool student, const QString &function, const AttendanceParams &params)
    {
        AttendanceResult<Json> answer = call(student, function, params);
        if (answer.isError())
            throw std::runtime_error(answer.error().message().toStdString());
        return std::move(answer).value();
    }

    // The order of the pairs matters: the journey changes the title through index 2. No duration
    // is given, so the service's default of 300 seconds applies, and group "0" means the whole
    // course.
    AttendanceParams open(const QString &request, const QString &course, const QString &group = u"0"_s)
    {
        return {{u"requestid"_s, request}, {u"courseid"_s, course}, {u"title"_s, u"Лекция"_s}, {u"groupid"_s, group}};
    }

    std::shared_ptr<FakeScheduler> scheduler = std::make_shared<FakeScheduler>(DateTime::utc(2026, 9, 1, 9, 0));
    // The start in whole seconds, the unit the service answers in. It is computed once from the
    // scheduler declared above it and stays put when the clock moves on, so expected times can be
    // written as t0 plus seconds.
    const qint64 t0 = scheduler->now().microsecondsSinceEpoch() / 1'000'000;
    DemoTeacherRepository demo{{scheduler, ServiceEndpoints::releaseDefaults()}};
};

TEST_F(DemoAttendanceTest, OneJourneyOfCallsAnswersAndRefusesAsTheServiceDoes)
{
    const QString teacher = QStringLiteral("Ирина Сергеевна");
    const std::string student = attendanceDemoStudent.fullName.toStdString();
    // Exactly one day, 86400 seconds, before the start: the time at which the journal's lesson
    // took place.
    const QString before = QString::number(t0 - 86400);
    // Flattens the marks into indexed names, such as "marks[0][userid]" and "marks[0][status]".
    // The request id is "j1" in each journal, so the one accepted later also shows that the
    // refused ones before it did not use the id up.
    const auto journal = [&](std::vector<std::array<QString, 3>> marks, const QString &group = u"1"_s) {
        AttendanceParams params{{u"requestid"_s, u"j1"_s}, {u"courseid"_s, u"21"_s}, {u"title"_s, u"Журнал"_s},
                                {u"groupid"_s, group},    {u"occurredat"_s, before}};
        for (std::size_t i = 0; i < marks.size(); ++i) {
            const QString mark = QStringLiteral("marks[%1]").arg(i);
            params.push_back({mark + u"[userid]", marks[i][0]});
            params.push_back({mark + u"[status]", marks[i][1]});
            params.push_back({mark + u"[note]", marks[i][2]});
        }
        return params;
    };
    // The revision is the one the caller believes to be current. The service compares it with the
    // entry's own and refuses the mark if they differ.
    const auto mark = [](const char *session, const char *user, const char *revision, const char *status,
                         const QString &note) {
        return AttendanceParams{{u"sessionid"_s, QString::fromLatin1(session)},
                                {u"userid"_s, QString::fromLatin1(user)},
                                {u"status"_s, QString::fromLatin1(status)},
                                {u"revision"_s, QString::fromLatin1(revision)},
                                {u"note"_s, note}};
    };
    const auto session = [](const char *id) { return AttendanceParams{{u"sessionid"_s, QString::fromLatin1(id)}}; };
    // Limits a report to sessions of course 21 created from "from" on and before "until"; a step
    // below shows that a session made exactly at the end is left out.
    const auto report = [&](qint64 from, qint64 until, const char *group = "0") {
        return AttendanceParams{{u"courseid"_s, u"21"_s}, {u"from"_s, QString::number(from)},
                                {u"until"_s, QString::number(until)}, {u"groupid"_s, QString::fromLatin1(group)}};
    };
    // A user who isn't listed gives a null Json. Indexing that temporary yields null again, so the
    // comparison fails in the normal way and the test doesn't crash.
    const auto entry = [](const Json &answer, qint64 user) {
        for (const Json &e : answer["entries"]) {
            if (e["userid"] == user)
                return e;
        }
        return Json();
    };
    // The same request id, course and group as the first open, with the title alone changed. A
    // repeat with equal parameters returns the first session, and this one must be refused.
    AttendanceParams lateOpen = open(u"r1"_s, u"21"_s, u"1"_s);
    lateOpen[2].second = u"Другая"_s;

    // The steps form one story over shared state: ids, revisions and the clock carry over, so
    // inserting, removing or reordering a step changes what later ones must expect.
    const struct Step {
        const char *name;
        bool student;
        QString function;
        AttendanceParams params;
        // A refusal's text, kMisuse for a call outside the protocol, nothing for an answer.
        const char *refusal = nullptr;
        // Runs on a successful answer only; a step with a refusal never reaches it. An ASSERT
        // inside such a function leaves that function and not the test.
        std::function<void(const Json &)> check = {};
        qint64 advance = 0; // seconds the clock moves on before the call
    } steps[] = {
        {"the first open", false, u"open_session"_s, open(u"r1"_s, u"21"_s, u"1"_s), nullptr,
         [&](const Json &a) {
             EXPECT_EQ(a["id"], 1);
             EXPECT_EQ(a["code"], "00000001");
             // No duration was sent, so this is the default of 300 seconds.
             EXPECT_EQ(a["expires"], t0 + 300);
             EXPECT_EQ(a["servertime"], t0);
             EXPECT_EQ(a["groupname"], "Подгруппа 1");
             EXPECT_EQ(a["coursename"], "Информационные системы");
             // Group 1 has users 101 to 103 and group 2 has 104 to 106. The demonstration student
             // is 101, which decides below which sessions the student may enter.
             EXPECT_EQ(idsIn(a["entries"], "userid"), (std::vector<qint64>{101, 102, 103}));
             EXPECT_EQ(entry(a, 101)["status"], "unknown");
         }},
        {"the same open again", false, u"open_session"_s, open(u"r1"_s, u"21"_s, u"1"_s), nullptr,
         [](const Json &a) { EXPECT_EQ(a["id"], 1); }},
        {"the same request with another title", false, u"open_session"_s, lateOpen,
         "Параметры повторного запроса изменились."},
        {"the same request with group 3", false, u"open_session"_s, open(u"r1"_s, u"21"_s, u"3"_s), kBadSession},
        {"59 seconds", false, u"open_session"_s, open(u"r2"_s, u"21"_s) << std::pair(u"duration"_s, u"59"_s), kBadSession},
        {"601 seconds", false, u"open_session"_s, open(u"r2"_s, u"21"_s) << std::pair(u"duration"_s, u"601"_s),
         kBadSession},
        {"an unknown course", false, u"open_session"_s, open(u"r2"_s, u"99"_s), kMisuse},
        {"no request id", false, u"open_session"_s, {{u"courseid"_s, u"21"_s}}, kMisuse},
        {"a group that is no number", false, u"open_session"_s, open(u"r2"_s, u"21"_s, u"x"_s), kMisuse},
        {"60 seconds for group 2", false, u"open_session"_s,
         open(u"r2"_s, u"21"_s, u"2"_s) << std::pair(u"duration"_s, u"60"_s), nullptr,
         [&](const Json &a) {
             EXPECT_EQ(a["id"], 2); // refused opens took no id
             // Sixty seconds is accepted where 59 was refused, and the next step takes 600 where
             // 601 was refused, so both limits belong to the allowed range.
             EXPECT_EQ(a["expires"], t0 + 60);
         }},
        {"600 seconds for the whole course", false, u"open_session"_s,
         open(u"r3"_s, u"22"_s) << std::pair(u"duration"_s, u"600"_s), nullptr,
         [](const Json &a) { EXPECT_EQ(a["entries"].size(), 6U); }},
        {"the roster of group 3", false, u"get_roster"_s, {{u"groupid"_s, u"3"_s}}, "Нет группы"},
        {"the roster of group 2", false, u"get_roster"_s, {{u"groupid"_s, u"2"_s}}, nullptr,
         [](const Json &a) { EXPECT_EQ(idsIn(a["entries"], "userid"), (std::vector<qint64>{104, 105, 106})); }},
        {"the options", false, u"get_options"_s, {{u"courseid"_s, u"23"_s}}, nullptr,
         [](const Json &a) {
             EXPECT_EQ(a["version"], 3);
             EXPECT_EQ(a["groups"].size(), 2U);
         }},
        {"a student opens", true, u"open_session"_s, open(u"s1"_s, u"21"_s), kNoRights},
        {"a student reads the audit", true, u"get_audit"_s, session("1"), kNoRights},
        {"a student lists a course", true, u"list_sessions"_s, {{u"courseid"_s, u"21"_s}}, kNoRights},
        {"a student outside the group", true, u"check_in"_s, session("2") << std::pair(u"code"_s, u"00000002"_s),
         "Вы не входите в состав этого занятия."},
        {"a wrong code", true, u"check_in"_s, session("1") << std::pair(u"code"_s, u"00000009"_s), "Неверный код."},
        {"the right code", true, u"check_in"_s, session("1") << std::pair(u"code"_s, u"00000001"_s), nullptr,
         [](const Json &a) {
             // A student's answer never carries the code, not even right after the correct one was
             // given, and it holds the student's own entry and nobody else's.
             EXPECT_EQ(a["code"], "");
             ASSERT_EQ(a["entries"].size(), 1U);
             EXPECT_EQ(a["entries"][0]["status"], "present");
             // The first mark lifts the revision from 0 to 1. The next step checks in again
             // without a code and must leave it at 1, so a repeat is answered without a new
             // change.
             EXPECT_EQ(a["entries"][0]["revision"], 1);
         }},
        {"a second check-in", true, u"check_in"_s, session("1"), nullptr,
         [](const Json &a) { EXPECT_EQ(a["entries"][0]["revision"], 1); }},
        {"a teacher checks in without the demo student", false, u"check_in"_s, session("2"), kMisuse},
        {"the teacher sees the code", false, u"get_session"_s, session("1"), nullptr,
         [&](const Json &a) {
             // The code is shown to the teacher while the session runs; the steps below find it
             // blank once the session has expired or been closed.
             EXPECT_EQ(a["code"], "00000001");
             EXPECT_EQ(a["entries"].size(), 3U);
             EXPECT_EQ(entry(a, 101)["status"], "present");
         }},
        {"the student does not", true, u"get_session"_s, session("1"), nullptr,
         [](const Json &a) {
             EXPECT_EQ(a["code"], "");
             EXPECT_EQ(a["entries"].size(), 1U);
         }},
        {"a stale revision with a blank note", false, u"set_mark"_s, mark("1", "101", "0", "late", u""_s),
         "Журнал изменился. Обновите его."},
        {"a blank note", false, u"set_mark"_s, mark("1", "101", "1", "late", u"  "_s), "Нужна причина."},
        {"an unknown status", false, u"set_mark"_s, mark("1", "101", "1", "asleep", u"Спал"_s), kMisuse},
        {"an unknown user", false, u"set_mark"_s, mark("1", "999", "0", "late", u"Кто это"_s), kMisuse},
        {"a correction", false, u"set_mark"_s, mark("1", "101", "1", "late", u"Опоздала на 10 минут"_s), nullptr,
         [&](const Json &a) {
             // The correction named revision 1, the current one, and raises it to 2. The refusals
             // before it also fix an order: a stale revision with a blank note is answered as
             // stale, so the revision is checked ahead of the note.
             EXPECT_EQ(entry(a, 101)["status"], "late");
             EXPECT_EQ(entry(a, 101)["revision"], 2);
             EXPECT_EQ(entry(a, 101)["note"], "Опоздала на 10 минут");
         }},
        {"an unknown session", false, u"get_session"_s, session("99"), kNoSession},
        {"an unknown function of a session", false, u"rename_session"_s, session("1"), "Неизвестная функция."},
        {"an unknown function of no session", false, u"rename_session"_s, session("99"), kNoSession},
        {"nothing finished yet", false, u"get_report"_s, report(t0, t0 + 3600), nullptr,
         [](const Json &a) { EXPECT_EQ(a["sessions"], 0); }},
        {"the short session expired", false, u"get_report"_s, report(t0, t0 + 3600), nullptr,
         [](const Json &a) {
             // The clock has moved 60 seconds, exactly to the end of session 2, so a session
             // counts as finished at the moment it expires. Session 1 runs until t0 + 300, and
             // session 3 belongs to course 22.
             EXPECT_EQ(a["sessions"], 1);
             EXPECT_EQ(idsIn(a["rows"], "userid"), (std::vector<qint64>{104, 105, 106}));
             // Nobody marked this group, so the first row, user 104, has one unknown attendance
             // and is not left out.
             EXPECT_EQ(a["rows"][0]["unknown"], 1);
         },
         60},
        {"a check-in after the code expired", true, u"check_in"_s, session("3") << std::pair(u"code"_s, u"00000003"_s),
         kExpired, {}, 540},
        {"an expired code is not shown", false, u"get_session"_s, session("3"), nullptr,
         [](const Json &a) { EXPECT_EQ(a["code"], ""); }},
        {"closing", false, u"close_session"_s, session("1"), nullptr,
         [](const Json &a) {
             // By now the clock stands at t0 + 600, well past the end of session 1 at t0 + 300, so
             // an expired session can still be closed.
             EXPECT_EQ(a["closed"], true);
             EXPECT_EQ(a["code"], "");
         }},
        {"closing again", false, u"close_session"_s, session("1"), nullptr,
         [](const Json &a) { EXPECT_EQ(a["closed"], true); }},
        {"a correction after closing", false, u"set_mark"_s, mark("1", "102", "0", "absent", u"Болел"_s), nullptr,
         [&](const Json &a) { EXPECT_EQ(entry(a, 102)["revision"], 1); }},
        {"the audit with its actors", false, u"get_audit"_s, session("1"), nullptr,
         [&](const Json &a) {
             // Newest first. The second closing and the refused marks left no event, which is why
             // there are five: open, check-in, the correction to late, the closing and the
             // correction made after it.
             const Json &events = a["events"];
             EXPECT_EQ(fieldIn(events, "action"),
                       (std::vector<std::string>{"correction", "close", "correction", "checkin", "open"}));
             const std::string t = teacher.toStdString();
             EXPECT_EQ(fieldIn(events, "actor"), (std::vector<std::string>{t, t, t, student, t}));
             EXPECT_EQ(events[2]["oldstatus"], "present");
             EXPECT_EQ(events[2]["newstatus"], "late");
             EXPECT_EQ(events[2]["student"], student);
             // Opening concerns no single student, so the field is blank there.
             EXPECT_EQ(events[4]["student"], "");
             // Zero means there are no older events to ask for.
             EXPECT_EQ(a["nextbeforeid"], 0);
         }},
        {"the report of finished sessions", false, u"get_report"_s, report(t0, t0 + 3600), nullptr,
         [](const Json &a) {
             // Sessions 1 and 2; session 3 is finished as well but belongs to course 22. The rows
             // join the members of both groups, sorted by user, so row 0 is 101 and row 1 is 102.
             EXPECT_EQ(a["sessions"], 2);
             EXPECT_EQ(idsIn(a["rows"], "userid"), (std::vector<qint64>{101, 102, 103, 104, 105, 106}));
             EXPECT_EQ(a["rows"][0]["late"], 1);
             EXPECT_EQ(a["rows"][1]["absent"], 1);
         }},
        {"the report of group 1", false, u"get_report"_s, report(t0, t0 + 3600, "1"), nullptr,
         [](const Json &a) { EXPECT_EQ(a["sessions"], 1); }},
        {"a session made at the end of the period", false, u"get_report"_s, report(t0 - 3600, t0), nullptr,
         [](const Json &a) { EXPECT_EQ(a["sessions"], 0); }},
        {"a report without its period", false, u"get_report"_s, {{u"courseid"_s, u"21"_s}}, kMisuse},
        {"a journal marking a user of another group", false, u"import_session"_s,
         journal({{{u"101"_s, u"present"_s, u"Был"_s}}, {{u"104"_s, u"absent"_s, u"Не был"_s}}}), kBadMark},
        {"a journal marking a user twice", false, u"import_session"_s,
         journal({{{u"101"_s, u"present"_s, u"Был"_s}}, {{u"101"_s, u"absent"_s, u"Не был"_s}}}), kBadMark},
        {"a journal mark without a reason", false, u"import_session"_s,
         journal({{{u"102"_s, u"absent"_s, u" "_s}}}), kBadMark},
        {"a journal of group 3", false, u"import_session"_s, journal({}, u"3"_s), "Нет группы"},
        {"a journal without its time", false, u"import_session"_s,
         AttendanceParams{{u"requestid"_s, u"j1"_s}, {u"courseid"_s, u"21"_s}}, kMisuse},
        {"a journal with an unknown status", false, u"import_session"_s,
         journal({{{u"102"_s, u"asleep"_s, u"Спал"_s}}}), kMisuse},
        {"the refused journals left nothing", false, u"list_sessions"_s, {{u"courseid"_s, u"21"_s}}, nullptr,
         [](const Json &a) { EXPECT_EQ(idsIn(a["sessions"]), (std::vector<qint64>{2, 1})); }},
        {"a journal", false, u"import_session"_s, journal({{{u"102"_s, u"absent"_s, u"Болел"_s}}}), nullptr,
         [&](const Json &a) {
             // Four follows the three opened sessions, so the refused journals took no id. The
             // journal starts out closed and without a code, and both of its times are that of the
             // lesson.
             EXPECT_EQ(a["id"], 4);
             EXPECT_EQ(a["closed"], true);
             EXPECT_EQ(a["code"], "");
             EXPECT_EQ(a["timecreated"], t0 - 86400);
             EXPECT_EQ(a["expires"], t0 - 86400);
             EXPECT_EQ(entry(a, 102)["revision"], 1);
             // Users without a mark in the journal are listed all the same, at revision 0 and
             // unknown, while the marked user 102 starts at revision 1.
             EXPECT_EQ(entry(a, 101)["revision"], 0);
             EXPECT_EQ(entry(a, 101)["status"], "unknown");
         }},
        {"the same journal again", false, u"import_session"_s, journal({{{u"102"_s, u"absent"_s, u"Болел"_s}}}),
         nullptr, [](const Json &a) { EXPECT_EQ(a["id"], 4); }},
        {"the same request with other marks", false, u"import_session"_s,
         journal({{{u"102"_s, u"late"_s, u"Болел"_s}}}), "Конфликт импорта"},
        {"the journal's audit", false, u"get_audit"_s, session("4"), nullptr,
         [](const Json &a) { EXPECT_EQ(fieldIn(a["events"], "action"), (std::vector<std::string>{"import", "open"})); }},
        {"the course's list", false, u"list_sessions"_s, {{u"courseid"_s, u"21"_s}}, nullptr,
         [](const Json &a) {
             // Sorted by id and not by time: the journal comes first although its lesson lies a
             // day before the others. Session 3 is absent because it belongs to course 22.
             EXPECT_EQ(idsIn(a["sessions"]), (std::vector<qint64>{4, 2, 1}));
             // Index 2 is session 1, which has three entries when read by itself; the list leaves
             // them out.
             EXPECT_TRUE(a["sessions"][2]["entries"].empty());
             EXPECT_EQ(a["nextbeforeid"], 0);
         }},
        {"the student's own list", true, u"my_sessions"_s, {}, nullptr,
         [](const Json &a) {
             // The sessions in which user 101 takes part, across courses: the journal of group 1,
             // the whole of course 22 and the first session. Session 2 was for group 2 and is
             // missing.
             EXPECT_EQ(idsIn(a["sessions"]), (std::vector<qint64>{4, 3, 1}));
             for (const Json &s : a["sessions"]) {
                 EXPECT_EQ(idsIn(s["entries"], "userid"), std::vector<qint64>{101});
                 EXPECT_EQ(s["code"], "");
             }
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        if (step.advance)
            scheduler->setNow(scheduler->now().add(seconds(step.advance)));
        const AttendanceResult<Json> answer = call(step.student, step.function, step.params);
        if (step.refusal) {
            ASSERT_TRUE(answer.isError());
            // Compares pointers on purpose; see the constant. A misuse has to arrive as an
            // argument error and any other refusal as a refusal, so the two kinds can't be swapped
            // unnoticed.
            const bool misuse = step.refusal == kMisuse;
            EXPECT_EQ(answer.error().argumentError() != nullptr, misuse) << answer.error().message().toStdString();
            if (!misuse) {
                ASSERT_NE(answer.error().refusal(), nullptr);
                EXPECT_EQ(answer.error().message(), QString::fromUtf8(step.refusal));
            }
            continue;
        }
        // Stops the whole journey, because the steps after an unexpected refusal would build on a
        // state that was never reached.
        ASSERT_TRUE(answer.isOk()) << answer.error().message().toStdString();
        if (step.check)
            step.check(answer.value());
    }
}

TEST_F(DemoAttendanceTest, TheSessionListPagesThirtyAtATime)
{
    // One session more than a page holds. The request ids differ because a repeated one would
    // return the session already opened.
    for (int i = 1; i <= 31; ++i)
        ok(false, u"open_session"_s, open(QStringLiteral("page-%1").arg(i), u"23"_s));
    // Opened last in another course; it would stand at the top of the list if the course were not
    // taken into account.
    ok(false, u"open_session"_s, open(u"elsewhere"_s, u"22"_s));
    const AttendanceParams list{{u"courseid"_s, u"23"_s}, {u"limit"_s, u"30"_s}};
    const Json first = ok(false, u"list_sessions"_s, list);
    ASSERT_EQ(first["sessions"].size(), 30U);
    EXPECT_EQ(first["sessions"][0]["id"], 31);
    EXPECT_EQ(first["sessions"][0]["code"], "");
    // The cursor is the id of the last session on the page. With ids 31 down to 2 shown it is 2,
    // and the next page starts below it, so session 1 is neither repeated nor lost.
    EXPECT_EQ(first["nextbeforeid"], first["sessions"][29]["id"]);
    AttendanceParams next = list;
    next.push_back({u"beforeid"_s, QString::number(first["nextbeforeid"].get<qint64>())});
    const Json second = ok(false, u"list_sessions"_s, next);
    EXPECT_EQ(idsIn(second["sessions"]), std::vector<qint64>{1});
    // Zero ends the paging, as nothing older is left.
    EXPECT_EQ(second["nextbeforeid"], 0);
    // A limit of 0 is a misuse of the call and does not count as an empty page.
    const auto zero = call(false, u"list_sessions"_s, {{u"courseid"_s, u"23"_s}, {u"limit"_s, u"0"_s}});
    ASSERT_TRUE(zero.isError());
    EXPECT_NE(zero.error().argumentError(), nullptr);
}

TEST_F(DemoAttendanceTest, ASessionIsOpenedCheckedIntoCorrectedAuditedAndReportedThroughTheClients)
{
    // The arguments are course 21, five minutes, group 1, the request id and a title with spaces
    // around it, which the check below expects to be trimmed.
    const auto opened = runTask(demo.attendance().open(21, seconds(300), 1, u"lesson-1"_s, u" Лекция 1 "_s));
    ASSERT_TRUE(opened.isOk()) << opened.error().message().toStdString();
    const AttendanceSession session = opened.value();
    EXPECT_EQ(session.title, QStringLiteral("Лекция 1"));

    // A code may be typed with a space in the middle. This one gets as far as the service and is
    // refused there for its value, not for its form.
    const auto wrong = runTask(demo.studentAttendance().checkIn(session.id, u"0000 0002"_s));
    ASSERT_TRUE(wrong.isError());
    ASSERT_NE(wrong.error().refusal(), nullptr);
    EXPECT_EQ(wrong.error().message(), QStringLiteral("Неверный код."));
    // Types the real code with a space in it. The literal stands in for the first four characters
    // that mid(4) drops, so this works as long as the code begins with "0000", as that of the
    // first session does.
    const auto checked = runTask(demo.studentAttendance().checkIn(session.id, u"0000 " + session.code.mid(4)));
    ASSERT_TRUE(checked.isOk()) << checked.error().message().toStdString();
    EXPECT_EQ(checked.value().entries.front().status, AttendanceStatus::present);
    const auto history = runTask(demo.studentAttendance().myHistory(0));
    ASSERT_TRUE(history.isOk());
    EXPECT_EQ(history.value().items.size(), 1U);

    // Keeps the entry as it was at check-in, revision included. It is used for two corrections:
    // the first succeeds and raises the revision, which makes the same copy stale for the second.
    const AttendanceEntry own = checked.value().entries.front();
    const auto corrected =
        runTask(demo.attendance().setMark(session.id, own, AttendanceStatus::partial, u"Ушла после перерыва"_s));
    ASSERT_TRUE(corrected.isOk()) << corrected.error().message().toStdString();
    const auto stale =
        runTask(demo.attendance().setMark(session.id, own, AttendanceStatus::absent, u"Повторно"_s));
    ASSERT_TRUE(stale.isError());
    EXPECT_EQ(stale.error().message(), QStringLiteral("Журнал изменился. Обновите его."));
    ASSERT_TRUE(runTask(demo.attendance().close(session.id)).isOk());

    const auto audit = runTask(demo.attendance().audit(session.id, 0));
    ASSERT_TRUE(audit.isOk()) << audit.error().message().toStdString();
    std::vector<QString> actions;
    for (const AttendanceAudit &event : audit.value().items)
        actions.push_back(event.action);
    // Newest first, with a single correction, since the stale one was refused and left no event.
    EXPECT_EQ(actions, (std::vector<QString>{u"close"_s, u"correction"_s, u"checkin"_s, u"open"_s}));

    // Covers the day from midnight to midnight UTC, and the session was opened at nine. The clock
    // hasn't moved, so the session counts as finished because it was closed and not because it
    // expired.
    const DateTime day = DateTime::utc(2026, 9, 1);
    const auto report = runTask(demo.attendance().report(21, day, day.add(std::chrono::hours(24)), 0));
    ASSERT_TRUE(report.isOk()) << report.error().message().toStdString();
    EXPECT_EQ(report.value().sessions, 1);
    EXPECT_EQ(report.value().rows.front().count(AttendanceStatus::partial), 1);

    // The demonstration's end forgets its sessions.
    demo.dispose();
    // Asks with the id that was valid a moment ago, and gets the same refusal as for a session
    // that never existed.
    const auto gone = runTask(demo.attendance().get(session.id));
    ASSERT_TRUE(gone.isError());
    EXPECT_EQ(gone.error().message(), QStringLiteral("Сессия не найдена."));
}

} // namespace
} // namespace kelmor::teacher::test
