// The attendance plug-in of the fake Moodle site over raw HTTP: who may call what, the
// life of a session from its open to the report, and the idempotent open and import.

#include "sandbox/fake_service.h"
#include "sandbox/services/moodle_attendance.h"
#include "sandbox/services/moodle_fake.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = MoodleFake::Json;

const std::string kTeacher = "teacher.petrov";
const std::string kStudent = "sokolova.av"; // 5120, group 401

class MoodleAttendanceFakeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        moodle = MoodleFake::install(service);
        // The plug-in is added to the site, so the site has to exist first, and both are in place
        // before the service starts to answer.
        attendance = MoodleAttendance::install(*moodle);
        ASSERT_TRUE(service.start());
        client = std::make_unique<httplib::Client>(service.host(), service.port());
        client->set_read_timeout(30s);
    }

    // The reply of `function` called by `login` with the form fields `fields`.
    Json call(const std::string &login, const std::string &function, const std::string &fields = "")
    {
        // With no fields the "&" is left out too, so the body does not end in an empty pair.
        const std::string body = "wstoken=" + moodle->tokenFor(login) + "&moodlewsrestformat=json&wsfunction=" + function
                                 + (fields.empty() ? "" : "&" + fields);
        auto res = client->Post("/webservice/rest/server.php", body, "application/x-www-form-urlencoded");
        EXPECT_TRUE(res);
        EXPECT_EQ(res ? res->status : 0, 200) << function << " " << fields;
        // Parsing with exceptions turned off gives a discarded value for a malformed body, so the
        // test fails on its own checks instead of on a throw.
        return res ? Json::parse(res->body, nullptr, false) : Json();
    }
    // The message of a refused call, or "ok".
    std::string refusal(const std::string &login, const std::string &function, const std::string &fields)
    {
        const Json reply = call(login, function, fields);
        // Refusals come with status 200 and are told apart by the exception field. Any other reply
        // counts as "ok", so tests that expect "ok" also check the resulting state.
        return reply.is_object() && reply.contains("exception") ? reply["message"].get<std::string>() : "ok";
    }

    FakeService service{"moodle", "127.0.0.4"};
    std::shared_ptr<MoodleFake> moodle;
    std::shared_ptr<MoodleAttendance> attendance;
    std::unique_ptr<httplib::Client> client;
};

} // namespace

TEST_F(MoodleAttendanceFakeTest, TheSiteListsTheFunctionsAndKeepsTheTeachersOnesFromStudents)
{
    const Json info = call(kStudent, "core_webservice_get_site_info");
    int listed = 0;
    // rfind() with position 0 can match only at the start, which makes this a prefix test.
    for (const Json &function : info["functions"])
        listed += function["name"].get<std::string>().rfind("local_kelmor_", 0) == 0 ? 1 : 0;
    // These are the nine functions tried as teacher-only below plus get_session, check_in and
    // my_sessions, which students may call.
    EXPECT_EQ(listed, 12);

    const std::string open = "courseid=1911&title=Лекция&requestid=r1&duration=300&groupid=401";
    // Session 1 has to exist before the refusals are tried, so that the calls naming it fail for
    // lack of permission and not because the session is missing.
    ASSERT_EQ(call(kTeacher, "local_kelmor_open_session", open)["id"], 1);
    const std::string permissions = "Sorry, but you do not currently have permissions to do that (Take attendance).";
    const struct {
        const char *function;
        std::string fields;
    } teacherOnly[] = {
        {"local_kelmor_get_options", "courseid=1911"},
        {"local_kelmor_get_roster", "courseid=1911&groupid=401"},
        {"local_kelmor_open_session", "courseid=1911&title=x&requestid=r2&duration=300&groupid=401"},
        {"local_kelmor_import_session", "courseid=1911&title=x&requestid=r3&groupid=401&occurredat=1"},
        {"local_kelmor_list_sessions", "courseid=1911"},
        {"local_kelmor_set_mark", "sessionid=1&userid=5120&status=present&revision=0&note=x"},
        {"local_kelmor_close_session", "sessionid=1"},
        {"local_kelmor_get_audit", "sessionid=1"},
        {"local_kelmor_get_report", "courseid=1911&from=0&until=1"},
    };
    for (const auto &c : teacherOnly) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(refusal(kStudent, c.function, c.fields), permissions);
    }
    // The teacher of another course reads none of this one, and a call without a token
    // reaches nothing.
    EXPECT_EQ(refusal(kTeacher, "local_kelmor_get_options", "courseid=1901"), permissions);
    // Sent by hand because call() would put in a valid token for a known login.
    auto res = client->Post("/webservice/rest/server.php",
                            "wstoken=nope&moodlewsrestformat=json&wsfunction=local_kelmor_get_session&sessionid=1",
                            "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(Json::parse(res->body)["errorcode"], "invalidtoken");
    // The refused open and import must leave nothing behind: still one session, and only its
    // opening in the audit trail.
    EXPECT_EQ(attendance->sessionCount(), 1u);
    EXPECT_EQ(attendance->auditActions(1), std::vector<std::string>{"open"});
}

TEST_F(MoodleAttendanceFakeTest, ASessionIsOpenedMarkedClosedAndReported)
{
    const Json options = call(kTeacher, "local_kelmor_get_options", "courseid=1911");
    // Comparing the dumped text fixes the order of the keys as well as the values.
    EXPECT_EQ(options.dump(), R"({"version":3,"wholecourse":true,"groups":[{"id":401,"name":"ИВТ-22-1 / 1 подгруппа"},)"
                              R"({"id":402,"name":"ИВТ-22-1 / 2 подгруппа"}]})");
    // An entry nobody has marked yet is "unknown" at revision 0.
    EXPECT_EQ(call(kTeacher, "local_kelmor_get_roster", "courseid=1911&groupid=402")["entries"][0].dump(),
              R"({"userid":5123,"fullname":"Кузнецов Никита Сергеевич","status":"unknown","revision":0,"note":""})");
    EXPECT_EQ(refusal(kTeacher, "local_kelmor_get_roster", "courseid=1911&groupid=9"), "Нет группы");

    // Opening: the parameters are checked, and a request id opens one session.
    const std::string open = "courseid=1911&title=Лекция&requestid=r1&duration=300&groupid=401";
    // The rows run in order and build on each other. A duration of 59 is too short, while 60 is
    // accepted further down. The second identical r1 request is answered without opening another
    // session, and r1 with a different title is refused.
    const std::pair<std::string, std::string> opens[] = {
        {"courseid=1911&title=x&requestid=a&duration=59&groupid=401", "Неверные параметры занятия."},
        {"courseid=1911&title=x&requestid=a&duration=300&groupid=9", "Неверные параметры занятия."},
        {open, "ok"},
        {open, "ok"},
        {"courseid=1911&title=Другое&requestid=r1&duration=300&groupid=401", "Параметры повторного запроса изменились."},
    };
    for (const auto &[fields, expected] : opens)
        EXPECT_EQ(refusal(kTeacher, "local_kelmor_open_session", fields), expected) << fields;
    // Two of the calls above returned "ok", yet there is one session: the repeat was recognised by
    // its request id.
    ASSERT_EQ(attendance->sessionCount(), 1u);
    const Json opened = call(kTeacher, "local_kelmor_get_session", "sessionid=1");
    // The code is taken from the teacher's view, because the student's view leaves it empty.
    const std::string code = opened["code"].get<std::string>();
    EXPECT_EQ(code.size(), 8u);
    EXPECT_EQ(opened["entries"].size(), 3u);
    EXPECT_TRUE(opened.contains("servertime"));

    // The student sees his own entry without the code and checks in with it.
    const Json seen = call(kStudent, "local_kelmor_get_session", "sessionid=1");
    EXPECT_EQ(seen["code"], "");
    ASSERT_EQ(seen["entries"].size(), 1u);
    // The wrong code has the right length of 8, so it is refused for its value.
    EXPECT_EQ(refusal(kStudent, "local_kelmor_check_in", "sessionid=1&code=00000000"), "Неверный код.");
    // The code is valid for session 1, so only the unknown session id can be the reason here.
    EXPECT_EQ(refusal(kStudent, "local_kelmor_check_in", "sessionid=7&code=" + code), "Сессия не найдена.");
    const Json checked = call(kStudent, "local_kelmor_check_in", "sessionid=1&code=" + code);
    EXPECT_EQ(checked["entries"][0]["status"], "present");
    // Checking in counts as a change of the entry and raises its revision from 0 to 1.
    EXPECT_EQ(checked["entries"][0]["revision"], 1);

    // Marks name the current revision and need a reason.
    const std::pair<std::string, std::string> marks[] = {
        {"sessionid=1&userid=5120&status=late&revision=0&note=поезд", "Журнал изменился. Обновите его."},
        {"sessionid=1&userid=5120&status=late&revision=1&note=%20", "Нужна причина."},
        {"sessionid=1&userid=5120&status=asleep&revision=1&note=x", "Invalid parameter value detected"},
        {"sessionid=1&userid=5120&status=late&revision=1&note=поезд", "ok"},
    };
    for (const auto &[fields, expected] : marks)
        EXPECT_EQ(refusal(kTeacher, "local_kelmor_set_mark", fields), expected) << fields;
    // A plug-in older than version 3 takes no partial marks.
    attendance->setVersion(2);
    EXPECT_EQ(call(kTeacher, "local_kelmor_get_options", "courseid=1911")["version"], 2);
    // The call names the current revision and gives a reason, so the refusal comes from the
    // status, which version 2 does not know.
    EXPECT_EQ(refusal(kTeacher, "local_kelmor_set_mark", "sessionid=1&userid=5120&status=partial&revision=2&note=x"),
              "Invalid parameter value detected");
    attendance->setVersion(3);
    // This changes the entry on the site directly, without a web service call, as if somebody else
    // had edited it. It still raises the revision and leaves a correction in the audit trail.
    attendance->changeMark(1, 5121, "excused", "справка");
    EXPECT_EQ(call(kTeacher, "local_kelmor_get_session", "sessionid=1")["entries"][1]["revision"], 1);

    // Closing hides the code and ends check-ins; the report counts the finished session.
    attendance->advance(30);
    // Only 30 of the 300 seconds have passed, so it is this call and not the expiry that hides the
    // code.
    const Json closed = call(kTeacher, "local_kelmor_close_session", "sessionid=1");
    EXPECT_EQ(closed["code"], "");
    EXPECT_EQ(closed["closed"], true);
    // Closing again is accepted but adds no second "close" to the audit trail checked next.
    call(kTeacher, "local_kelmor_close_session", "sessionid=1");
    // One correction is the accepted set_mark call, the other the direct change. Refused marks and
    // failed check-ins leave no trace.
    EXPECT_EQ(attendance->auditActions(1), (std::vector<std::string>{"open", "checkin", "correction", "correction", "close"}));
    const Json page = call(kTeacher, "local_kelmor_get_audit", "sessionid=1&limit=2");
    EXPECT_EQ(page["events"][0]["action"], "close");
    // Events come newest first, and the id of the last one on the page is the cursor for the next
    // page.
    EXPECT_EQ(page["nextbeforeid"], page["events"][1]["id"]);
    const std::int64_t created = opened["timecreated"].get<std::int64_t>();
    // The window is one second long and starts at the opening time, so the session is found only
    // if the lower bound is inclusive.
    const Json report = call(kTeacher, "local_kelmor_get_report",
                             "courseid=1911&groupid=0&from=" + std::to_string(created) + "&until=" + std::to_string(created + 1));
    EXPECT_EQ(report["sessions"], 1);
    // The student checked in as present and was then marked late. The report counts the final
    // status alone, so late is 1 and present is 0.
    EXPECT_EQ(report["rows"][0].dump(), R"({"userid":5120,"fullname":"Соколова Анна Викторовна","unknown":0,"present":0,)"
                                        R"("partial":0,"late":1,"excused":0,"absent":0})");

    // A second session of the other group, left to expire: the code goes, check-in is over,
    // and the student lists only the session he belongs to.
    call(kTeacher, "local_kelmor_open_session", "courseid=1911&title=Семинар&requestid=r2&duration=60&groupid=0");
    // The clock moves by exactly the duration of 60, which shows that a session is already over at
    // the moment it expires.
    attendance->advance(60);
    EXPECT_EQ(call(kTeacher, "local_kelmor_get_session", "sessionid=2")["code"], "");
    // The code is wrong as well, but the reply speaks of the time: expiry is checked before the
    // code.
    EXPECT_EQ(refusal(kStudent, "local_kelmor_check_in", "sessionid=2&code=x"), "Время отметки истекло. Обратитесь к преподавателю.");
    // A beforeid of 0 starts at the newest session.
    const Json mine = call(kStudent, "local_kelmor_my_sessions", "beforeid=0&limit=1");
    EXPECT_EQ(mine["sessions"][0]["id"], 2);
    EXPECT_EQ(mine["nextbeforeid"], 2);
    // Passing the cursor 2 gives session 1 first, so the bound itself is excluded and no session
    // appears on two pages.
    EXPECT_EQ(call(kTeacher, "local_kelmor_list_sessions", "courseid=1911&beforeid=2")["sessions"][0]["id"], 1);
}

TEST_F(MoodleAttendanceFakeTest, AnImportIsAnsweredAgainForItsRequestAndRefusedWhenItChanges)
{
    const std::string journal = "courseid=1911&groupid=401&title=Практика&requestid=j1&occurredat=1700000000"
                                "&marks[0][userid]=5121&marks[0][status]=absent&marks[0][note]=болен";
    // Participant 5123 was listed in group 402, so a mark for him in group 401 is refused, and so
    // is a mark with an empty note. The same journal sent twice is accepted twice, while j1 with
    // an added mark is a conflict.
    const std::pair<std::string, std::string> imports[] = {
        {"courseid=1911&groupid=401&title=x&requestid=j0&occurredat=1&marks[0][userid]=5123&marks[0][status]=absent"
         "&marks[0][note]=x",
         "Нет участника или причины"},
        {"courseid=1911&groupid=401&title=x&requestid=j0&occurredat=1&marks[0][userid]=5121&marks[0][status]=absent"
         "&marks[0][note]=",
         "Нет участника или причины"},
        {journal, "ok"},
        {journal, "ok"},
        {journal + "&marks[1][userid]=5122&marks[1][status]=late&marks[1][note]=x", "Конфликт импорта"},
    };
    for (const auto &[fields, expected] : imports)
        EXPECT_EQ(refusal(kTeacher, "local_kelmor_import_session", fields), expected) << fields;
    // The refused j0 imports created nothing, and the repeated journal did not create a second
    // session.
    ASSERT_EQ(attendance->sessionCount(), 1u);
    const Json imported = attendance->session(1);
    // An imported session is finished from the start: it is closed, and its creation and expiry
    // both equal the given occurredat, so there is no time in which to check in.
    EXPECT_EQ(imported["closed"], true);
    EXPECT_EQ(imported["timecreated"], 1700000000);
    EXPECT_EQ(imported["expires"], 1700000000);
    EXPECT_EQ(imported["entries"][1]["status"], "absent");
    // The imported mark counts as the first change of the entry.
    EXPECT_EQ(imported["entries"][1]["revision"], 1);
    // A single "import" shows that the repeated request was answered without being applied again.
    EXPECT_EQ(attendance->auditActions(1), (std::vector<std::string>{"open", "import"}));
}

} // namespace kelmor::sandbox
