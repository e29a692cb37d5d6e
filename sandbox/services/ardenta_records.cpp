// The university API's records of the signed-in student: semesters, grades, exams, the
// study plan, the scholarships and the social decisions, answered from fixtures/ardenta/.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_calendar.h"
#include "sandbox/services/ardenta_fake.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <string>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;

// A route whose first path group is a student id: the bearer token must be valid and
// belong to that student; then `answer` gets the remaining groups.
template <typename Answer>
void studentRoute(FakeService &service, const std::shared_ptr<ArdentaFake> &fake, const std::string &pattern,
                  Answer answer)
{
    service.route("GET", pattern, [fake, answer](const httplib::Request &req, httplib::Response &res) {
        const auto account = fake->authorize(req, &res);
        if (!account)
            return;
        if (!isOwnStudent(*account, req.matches[1].str())) {
            replyJson(res, 403, Json{{"Message", "Нет доступа к данным этого студента"}}.dump());
            return;
        }
        replyJson(res, 200, answer(req));
    });
}

// The student's fixture, or an empty list where the student has none.
std::string listFixture(const std::string &studentId, const std::string &file)
{
    const std::filesystem::path name = studentFixture(studentId, file);
    return std::filesystem::exists(fixturePath(name)) ? readFixture(name) : std::string("[]");
}

// The fixture of one semester, or an empty list for a semester it has none for.
std::string semesterFixture(const std::string &studentId, const std::string &prefix, const std::string &semester)
{
    return listFixture(studentId, prefix + semester + ".json");
}

// The study year the fixtures' records are of.
constexpr int kRecordsStudyYear = 2024;

using std::chrono::sys_days;
using std::chrono::year_month_day;

// The same day `years` later; the 29 February of a year without one becomes the 28th.
sys_days yearsLater(year_month_day day, int years)
{
    year_month_day moved = day + std::chrono::years(years);
    if (!moved.ok())
        moved = moved.year() / moved.month() / std::chrono::last;
    return sys_days(moved);
}

// "/Date(<ms>+hhmm)/" moved by whole years on the calendar of its own offset, the time of
// day kept; anything else unchanged.
std::string movedLegacyDate(const std::string &text, int years, bool weekdaysOnly)
{
    long long ms = 0;
    char sign = 0;
    int hours = 0, minutes = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "/Date(%lld%c%2d%2d)/%n", &ms, &sign, &hours, &minutes, &used) != 4
        || used != int(text.size()) || (sign != '+' && sign != '-'))
        return text;
    const long long offsetMs = (sign == '-' ? -1 : 1) * (hours * 60LL + minutes) * 60'000LL;
    const std::chrono::milliseconds local(ms + offsetMs);
    const sys_days day = std::chrono::floor<std::chrono::days>(std::chrono::sys_time<std::chrono::milliseconds>(local));
    const std::chrono::milliseconds timeOfDay = local - std::chrono::duration_cast<std::chrono::milliseconds>(day.time_since_epoch());
    if (year_month_day(day).year() < std::chrono::year(2000))
        return text; // a date not set yet ("year 1") stays unset
    sys_days moved = yearsLater(year_month_day(day), years);
    if (weekdaysOnly && std::chrono::weekday(moved) == std::chrono::Sunday)
        moved += std::chrono::days(1);
    const long long movedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(moved.time_since_epoch() + timeOfDay).count() - offsetMs;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "/Date(%lld%c%02d%02d)/", movedMs, sign, hours, minutes);
    return buffer;
}

// "yyyy-MM-dd…" with the year moved (the day kept; 29 February becomes the 28th).
std::string movedIsoDate(const std::string &text, int years)
{
    int y = 0;
    unsigned m = 0, d = 0;
    if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u", &y, &m, &d) != 3)
        return text;
    const year_month_day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    if (!day.ok())
        return text;
    const year_month_day moved(yearsLater(day, years));
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", int(moved.year()), unsigned(moved.month()),
                  unsigned(moved.day()));
    return buffer + text.substr(10);
}

// Every year of 2000-2099 named in a text ("Осенний семестр 2024/2025"), moved.
std::string movedYears(const std::string &text, int years)
{
    static const std::regex year("20[0-9]{2}");
    std::string result;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.cbegin(), text.cend(), year), end; it != end; ++it) {
        result.append(last, (*it)[0].first);
        result += std::to_string(std::stoi(it->str()) + years);
        last = (*it)[0].second;
    }
    result.append(last, text.cend());
    return result;
}

// The ISO dates of the scholarship replies.
bool isGrantDate(const std::string &key)
{
    static const std::set<std::string> keys{"DateStart",           "DateEnd",           "RegisteredDate",
                                            "PaymentDate",         "PretendentStartDate", "PretendentEndDate",
                                            "ReceiptionStartDate", "ReceiptionEndDate", "CheckingStartDate",
                                            "CheckingEndDate"};
    return keys.count(key) > 0;
}

void moveDates(Json &value, int years)
{
    if (value.is_array()) {
        for (Json &element : value)
            moveDates(element, years);
        return;
    }
    if (!value.is_object())
        return;
    for (auto &[key, field] : value.items()) {
        if (field.is_string()) {
            const std::string text = field.get<std::string>();
            if (key == "ExamDate")
                field = movedLegacyDate(text, years, true);
            else if (key == "SessionBegin" || key == "SessionEnd")
                field = movedLegacyDate(text, years, false);
            else if (key == "MarkDate" || isGrantDate(key))
                field = movedIsoDate(text, years);
            else if (key == "BlockName")
                field = movedYears(text, years);
        } else if (key == "StudyYear" && field.is_number_integer()) {
            field = field.get<int>() + years;
        } else if (field.is_structured()) {
            moveDates(field, years);
        }
    }
}

// The records follow the study year of the fake's today, as the calendar does.
auto datedBy(const std::shared_ptr<ArdentaFake> &fake)
{
    const std::weak_ptr<ArdentaFake> steering = fake;
    return [steering](const std::string &json) {
        const std::shared_ptr<ArdentaFake> owner = steering.lock();
        return owner ? datedForStudyYearOf(owner->today(), json) : json;
    };
}

} // namespace

std::filesystem::path studentFixture(const std::string &studentId, const std::string &file)
{
    if (studentId == kDemoStudentId)
        return "ardenta/" + file;
    return "ardenta/students/" + studentId + "/" + file;
}

bool isOwnStudent(const ArdentaFake::Account &account, const std::string &studentId)
{
    return studentIdsOf(account).count(studentId) > 0;
}

std::set<std::string> studentIdsOf(const ArdentaFake::Account &account)
{
    std::set<std::string> ids;
    const Json profiles = Json::parse(account.profilesJson, nullptr, false);
    if (!profiles.is_array())
        return ids;
    for (const Json &profile : profiles) {
        if (profile.is_object() && profile.contains("StudentId") && profile["StudentId"].is_number_integer())
            ids.insert(std::to_string(profile["StudentId"].get<long long>()));
    }
    return ids;
}


std::string datedForStudyYearOf(std::chrono::sys_days today, const std::string &json)
{
    const int years = studyYearOf(today) - kRecordsStudyYear;
    Json records = Json::parse(json, nullptr, false);
    if (years == 0 || records.is_discarded())
        return json;
    moveDates(records, years);
    return records.dump();
}

void installAcademicRecordRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake)
{
    const auto dated = datedBy(fake);
    studentRoute(service, fake, R"(/api/CourseSemestrs/(\d+))", [dated](const httplib::Request &req) {
        return dated(listFixture(req.matches[1].str(), "course_semesters.json"));
    });
    studentRoute(service, fake, R"(/api/ProgressSemestr/GetProgressSemestrWithAtt/(\d+)/(\d+))",
                 [dated](const httplib::Request &req) {
                     return dated(semesterFixture(req.matches[1].str(), "progress_semester_", req.matches[2].str()));
                 });
    studentRoute(service, fake, R"(/api/Exams/(\d+)/(\d+))", [dated](const httplib::Request &req) {
        return dated(semesterFixture(req.matches[1].str(), "exams_semester_", req.matches[2].str()));
    });
    studentRoute(service, fake, R"(/api/BasicStudyPlan/(\d+))",
                 [](const httplib::Request &req) { return listFixture(req.matches[1].str(), "study_plan.json"); });
}

void installGrantRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake)
{
    const auto dated = datedBy(fake);
    studentRoute(service, fake, R"(/api/Grant/(\d+))", [dated](const httplib::Request &req) {
        return dated(listFixture(req.matches[1].str(), "grants.json"));
    });
    studentRoute(service, fake, R"(/api/Grant/payments/(\d+))", [dated](const httplib::Request &req) {
        return dated(listFixture(req.matches[1].str(), "grant_payments.json"));
    });
    studentRoute(service, fake, R"(/api/SocialRequest/(\d+))", [](const httplib::Request &req) {
        return listFixture(req.matches[1].str(), "social_requests.json");
    });
}

} // namespace kelmor::sandbox
