// The fake university calendar: the demo student's term served over loopback HTTP.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace kelmor::sandbox {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Starts the fake service on loopback before each test, signs the demo student in over HTTP and
// compares the served calendar, records and grants with fixtures and with one another. Requests go
// through get(), which sends the token that SetUp took from the sign-in; calendar() builds a
// period's path on top of it, and lessons() reduces a day to strings that compare easily. gtest
// builds a new fixture object for each test, so service, fake and token are not shared between
// tests. Within one test they are: a day set or a path steered on the fake affects the requests
// that follow.
class ArdentaCalendarTest : public ::testing::Test {
protected:
    // A failed assertion here makes gtest skip the test body, so the tests can count on a running
    // service and a filled token.
    void SetUp() override
    {
        fake = ArdentaFake::install(service);
        ASSERT_TRUE(service.start());
        const auto res = client().Post("/api/Auth/GetToken", R"({"Login":"sokolova.av","Password":"kelmor-demo"})",
                                       "application/json");
        // An httplib result is false when no response arrived, so it is tested before its status
        // is read.
        ASSERT_TRUE(res && res->status == 200);
        token = Json::parse(res->body).at("AccessToken").get<std::string>();
    }

    // Builds a new client for each request. The time limits turn a server that does not answer
    // into an empty result, which the callers' assertions report, instead of a hanging test.
    httplib::Client client() const
    {
        httplib::Client c(service.host(), service.port());
        c.set_connection_timeout(5s);
        c.set_read_timeout(30s);
        return c;
    }

    // With signedIn false the Authorization header is left out altogether, which is how the tests
    // provoke a 401. The result owns its response and so outlives the temporary client, but it is
    // empty after a transport failure: check it before using "->".
    httplib::Result get(const std::string &path, bool signedIn = true) const
    {
        httplib::Headers headers;
        if (signedIn)
            headers.emplace("Authorization", "Bearer " + token);
        return client().Get(path, headers);
    }

    // The answer of a period of the demo student, as JSON.
    Json calendar(const std::string &first, const std::string &last, const std::string &category = "") const
    {
        // Both ends are whole days, from the first millisecond of one to the last of the other, so
        // passing the same day twice asks for exactly that day.
        std::string path = "/api/Calendar/48213/" + first + "T00:00:00.000Z/" + last + "T23:59:59.999Z";
        if (!category.empty())
            path += "/" + category;
        const auto res = get(path);
        // ASSERT_* cannot be used in a function that returns a value. A transport failure is
        // therefore recorded here and a null Json returned, on which the caller's size check
        // fails.
        EXPECT_TRUE(res && res->status == 200) << path;
        return res ? Json::parse(res->body) : Json();
    }

    // "08:30 Операционные системы (Лекция)" per event of one day of an answer.
    static std::vector<std::string> lessons(const Json &day)
    {
        std::vector<std::string> out;
        // Position 11 is just after the "T" of an ISO time: "2024-10-21T08:30:00" gives "08:30". A
        // text shorter than 11 characters would make substr throw.
        for (const Json &event : day.at("Events"))
            out.push_back(event.at("Date").get<std::string>().substr(11, 5) + " "
                          + event.at("FullDescription").get<std::string>());
        return out;
    }

    // Declared first and so destroyed last, after the test's own handle on the fake has been
    // released.
    FakeService service{"ardenta", "127.0.0.2"};
    std::shared_ptr<ArdentaFake> fake;
    std::string token;
};

TEST_F(ArdentaCalendarTest, TheFixtureWeekIsOneWeekOfTheServedTerm)
{
    // The period runs from Sunday the 13th to Monday the 21st, one day more on either side than
    // the Monday to Sunday asked for further down.
    const Json fixture = Json::parse(readFixture("ardenta/calendar_week.json"));
    const Json served = calendar("2024-10-13", "2024-10-21", "timetable");
    ASSERT_EQ(served.size(), fixture.size());
    // Stops before the last day, which is compared more loosely below. Written as "i + 1 < size"
    // because "size - 1" would wrap round for an empty array.
    for (std::size_t i = 0; i + 1 < fixture.size(); ++i)
        EXPECT_EQ(served[i], fixture[i]) << fixture[i].at("Date");
    // The fixture's Monday after holds its first lessons only.
    const Json &monday = served.back();
    // Guards the indexing below: operator[] on a const array does not check its range.
    ASSERT_GE(monday.at("Events").size(), fixture.back().at("Events").size());
    for (std::size_t i = 0; i < fixture.back().at("Events").size(); ++i)
        EXPECT_EQ(monday.at("Events")[i].at("FullDescription"), fixture.back().at("Events")[i].at("FullDescription"));

    const auto types = get("/api/Calendar/GetEventExists/48213/2024-10-14T00:00:00.000Z/2024-10-20T23:59:59.999Z/timetable");
    ASSERT_TRUE(types && types->status == 200);
    EXPECT_EQ(Json::parse(types->body), Json::parse(readFixture("ardenta/calendar_event_exists.json")));
}

// Each case compares a day's whole list, so an extra, missing or reordered lesson fails as well as
// a wrong one.
TEST_F(ArdentaCalendarTest, TheTermRunsWithItsWeeksHolidaysAndSessions)
{
    struct Case {
        const char *day;
        std::vector<std::string> lessons; // of the category "timetable"
    };
    // The two autumn Mondays show the swap of subgroups: on 2024-10-21 the database lab is for
    // subgroup 1 and the operating systems lab for subgroup 2, on 2026-12-14 it is the other way
    // round.
    const Case cases[] = {
        // The week before the term and a holiday have nothing.
        {"2024-08-30", {}},
        {"2024-11-04", {}},
        // A blue week swaps the subgroups of the labs.
        {"2024-10-21",
         {"08:30 Операционные системы (Лекция)", "10:10 Базы данных (Лекция)",
          "11:50 Базы данных (Лабораторная работа, 1 подгруппа)",
          "11:50 Операционные системы (Лабораторная работа, 2 подгруппа)"}},
        // Credits in the last teaching week, then nothing until the session.
        {"2024-12-21", {"11:50 Иностранный язык (Зачет)"}},
        {"2024-12-23", {}},
        {"2025-01-11", {"14:00 Операционные системы (Консультация перед экзаменом)"}},
        {"2025-01-13", {"09:00 Операционные системы (Экзамен)"}},
        // The spring term has the next semester's subjects.
        {"2025-02-10",
         {"10:10 Программная инженерия (Лекция)", "11:50 Программная инженерия (Лабораторная работа, 2 подгруппа)"}},
        // Every study year has the same plan: a Monday of week 15 in 2026.
        {"2026-12-14",
         {"08:30 Операционные системы (Лекция)", "10:10 Базы данных (Лекция)",
          "11:50 Операционные системы (Лабораторная работа, 1 подгруппа)",
          "11:50 Базы данных (Лабораторная работа, 2 подгруппа)"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.day);
        const Json answer = calendar(c.day, c.day, "timetable");
        // A day without lessons must still come as one entry with an empty "Events"; the cases
        // with an empty list rely on that.
        ASSERT_EQ(answer.size(), 1u);
        EXPECT_EQ(answer[0].at("Date"), std::string(c.day) + "T00:00:00");
        EXPECT_EQ(lessons(answer[0]), c.lessons);
    }

    // Without a category the group's curator hour comes too; it is no lesson.
    const Json all = calendar("2024-10-17", "2024-10-17");
    // The 17th is asked for twice, with and without the category. The unfiltered answer must have
    // exactly one event more, and since that makes it non-empty, back() below is valid.
    const Json timetable = calendar("2024-10-17", "2024-10-17", "timetable");
    ASSERT_EQ(all[0].at("Events").size(), timetable[0].at("Events").size() + 1);
    EXPECT_EQ(all[0].at("Events").back().at("Category"), "event");
    EXPECT_TRUE(all[0].at("Events").back().at("TypeWorkName").is_null());
}

TEST_F(ArdentaCalendarTest, RefusesWhatARealServerRefuses)
{
    struct Case {
        std::string path;
        bool signedIn;
        int status;
    };
    // Each row spoils one thing: no token, another student's number, month 13, a word for a date,
    // an end before its start, and a period of more than four years. The rest of the request stays
    // valid, so the status can only come from that one fault.
    const Case cases[] = {
        {"/api/Calendar/48213/2024-10-13T00:00:00.000Z/2024-10-21T23:59:59.999Z", false, 401},
        {"/api/Calendar/48214/2024-10-13T00:00:00.000Z/2024-10-21T23:59:59.999Z", true, 403},
        {"/api/Calendar/GetEventExists/48214/2024-10-14T00:00:00.000Z/2024-10-20T23:59:59.999Z/timetable", true, 403},
        {"/api/Calendar/48213/2024-13-13T00:00:00.000Z/2024-10-21T23:59:59.999Z", true, 400},
        {"/api/Calendar/48213/yesterday/2024-10-21T23:59:59.999Z", true, 400},
        {"/api/Calendar/48213/2024-10-21T00:00:00.000Z/2024-10-13T23:59:59.999Z", true, 400},
        {"/api/Calendar/48213/2020-01-01T00:00:00.000Z/2024-10-13T23:59:59.999Z", true, 400},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        const auto res = get(c.path, c.signedIn);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        // A refusal must carry a JSON object too; a body that is not JSON makes parse throw, which
        // gtest reports as a failure.
        EXPECT_TRUE(Json::parse(res->body).contains("Message"));
    }
}


namespace {

// "yyyy-MM-dd" of a "/Date(ms+0300)/" text, in its own offset.
std::string dayOfLegacyDate(const std::string &text)
{
    // Example: "/Date(1736715600000+0300)/" is 21:00 UTC on 12 January 2025; three hours more make
    // it midnight of the 13th, so the result is "2025-01-13". Text without a number gives an empty
    // string.
    long long ms = 0;
    if (std::sscanf(text.c_str(), "/Date(%lld+0300)/", &ms) != 1)
        return {};
    const auto local = std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(ms) + 3h);
    // floor rounds down for times before 1970 too, where a cast would round towards zero and land
    // on the following day.
    const std::chrono::year_month_day day(std::chrono::floor<std::chrono::days>(local));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", int(day.year()), unsigned(day.month()), unsigned(day.day()));
    return buffer;
}

} // namespace

// Moves the fake's today through several study years and checks that semesters, grades, exams and
// grants follow, and that each dated exam also stands in the calendar on its day.
TEST_F(ArdentaCalendarTest, TheRecordsAreDatedByTheStudyYearOfTodayAndAgreeWithTheCalendar)
{
    using namespace std::chrono;
    struct Case {
        year_month_day today;
        const char *lastSemester;
        int studyYear;
        const char *firstExamDay;
    };
    const Case cases[] = {
        // The fixtures' own study year, in the autumn and in the spring: as stored.
        {2024y / October / 1, "Осенний семестр 2024/2025", 2024, "2025-01-13"},
        {2025y / March / 3, "Осенний семестр 2024/2025", 2024, "2025-01-13"},
        // Two study years on; 13 January 2027 is a Wednesday.
        {2026y / December / 15, "Осенний семестр 2026/2027", 2026, "2027-01-13"},
        // 13 January 2030 is a Sunday: the exam is held on the Monday, as in the calendar.
        {2029y / September / 1, "Осенний семестр 2029/2030", 2029, "2030-01-14"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lastSemester + std::string(" ") + c.firstExamDay);
        // Has to come before the requests of the case: all cases share one fake, which would
        // otherwise answer for the previous case's day.
        fake->setToday(sys_days(c.today));

        const auto semesters = get("/api/CourseSemestrs/48213");
        ASSERT_TRUE(semesters && semesters->status == 200);
        EXPECT_EQ(Json::parse(semesters->body).back().at("BlockName"), c.lastSemester);

        const auto grades = get("/api/ProgressSemestr/GetProgressSemestrWithAtt/48213/5");
        ASSERT_TRUE(grades && grades->status == 200);
        for (const Json &row : Json::parse(grades->body))
            EXPECT_EQ(row.at("StudyYear"), c.studyYear);

        const auto exams = get("/api/Exams/48213/5");
        ASSERT_TRUE(exams && exams->status == 200);
        const Json served = Json::parse(exams->body);
        ASSERT_FALSE(served.empty());
        EXPECT_EQ(dayOfLegacyDate(served[0].at("ExamDate")), c.firstExamDay);
        int scheduled = 0;
        for (const Json &exam : served) {
            const std::string day = dayOfLegacyDate(exam.at("ExamDate"));
            // The zero-padded "yyyy-MM-dd" form sorts as text in date order, so a plain string
            // comparison finds the dates before 2000. Those count as unset and must have a
            // negative millisecond value.
            if (day.empty() || day < "2000") {
                EXPECT_TRUE(exam.at("ExamDate").get<std::string>().starts_with("/Date(-")) << "an unset date stays unset";
                continue;
            }
            ++scheduled;
            // The calendar names an exam by its subject and kind, as in "Операционные системы
            // (Экзамен)". Other events may share the day, so one match is enough.
            const std::string expected = exam.at("SubjectName").get<std::string>() + " (Экзамен)";
            const Json onThatDay = calendar(day, day, "timetable");
            ASSERT_EQ(onThatDay.size(), 1u);
            bool held = false;
            for (const Json &event : onThatDay[0].at("Events"))
                held = held || event.at("FullDescription") == expected;
            EXPECT_TRUE(held) << expected << " on " << day;
        }
        // Without this the loop would also pass if every exam were unset and nothing had been
        // compared with the calendar.
        EXPECT_GE(scheduled, 2);

        // The scholarships move with them.
        const auto grants = get("/api/Grant/48213");
        ASSERT_TRUE(grants && grants->status == 200);
        EXPECT_EQ(Json::parse(grants->body)[0].at("DateStart"), std::to_string(c.studyYear) + "-09-01T00:00:00");
        const auto payments = get("/api/Grant/payments/48213");
        ASSERT_TRUE(payments && payments->status == 200);
        EXPECT_EQ(Json::parse(payments->body)[0].at("PaymentDate"), std::to_string(c.studyYear) + "-09-25T00:00:00");
    }
}

TEST_F(ArdentaCalendarTest, TheGrantsAreTheTokensStudentsAndOneRouteCanBeSteered)
{
    const auto periods = get("/api/PgasRequest/GetPGASRequestPeriodAndRequest/48213");
    ASSERT_TRUE(periods && periods->status == 200);
    const Json list = Json::parse(periods->body);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 3u) << "one period per portfolio direction";
    EXPECT_EQ(list[0].at("Direction").at("Id"), 2);
    EXPECT_EQ(list[0].at("RequestId"), 8812) << "the kept request of that direction";

    const auto grants = get("/api/Grant/48213");
    ASSERT_TRUE(grants && grants->status == 200);
    int candidacies = 0;
    // The comparison yields a bool, which adds 1 for each matching grant. The parsed array is
    // itself the range and so lives until the loop ends; a reference taken from inside it with
    // at() might not.
    for (const Json &grant : Json::parse(grants->body))
        candidacies += grant.at("Status") == "Претендент";
    EXPECT_EQ(candidacies, 1);

    // The same foreign path gives 403 with a token and 401 without one, so the bearer check comes
    // before the check of whose record it is.
    for (const char *path : {"/api/Grant/1", "/api/Grant/payments/1", "/api/PgasRequest/GetPGASRequestPeriodAndRequest/1"}) {
        SCOPED_TRACE(path);
        const auto other = get(path);
        ASSERT_TRUE(other);
        EXPECT_EQ(other->status, 403) << "another student's";
        const auto anonymous = get(path, false);
        ASSERT_TRUE(anonymous);
        EXPECT_EQ(anonymous->status, 401);
    }

    // A steered path answers what it is told, after the bearer check; the others as before.
    fake->answerWith("GET", "/api/Grant/payments/48213", ArdentaFake::Answer::of(204, ""));
    const auto steered = get("/api/Grant/payments/48213");
    ASSERT_TRUE(steered);
    EXPECT_EQ(steered->status, 204);
    const auto anonymous = get("/api/Grant/payments/48213", false);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 401);
    const auto others = get("/api/Grant/48213");
    ASSERT_TRUE(others);
    EXPECT_EQ(others->status, 200);
}

} // namespace
} // namespace kelmor::sandbox
