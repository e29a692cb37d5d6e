// The university API's staff side: the staff profiles of the signed-in account, the
// calendar of a staff person and the exams they hold. Only the token's own person ids
// may be read; another id gets 403.

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_calendar.h"
#include "sandbox/services/ardenta_fake.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <map>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;
using std::chrono::sys_days;

constexpr long long kMaxTeacherSpanDays = 400;

// One staff account of teacher_petrov.json.
struct Staff {
    Json profiles;
    long long calendarPerson = 0;
    Json exams; // person id (text) → exam rows
};

bool ownsPerson(const Staff &staff, const std::string &person)
{
    for (const Json &profile : staff.profiles)
        if (std::to_string(profile.at("PersonId").get<long long>()) == person)
            return true;
    return false;
}

// An exam row of the study year: "date" (month-day; January to July in the following
// year, a Sunday moves to the Monday as in the calendar) and "time" (the rest of the
// ISO text, empty for a date alone) make "ExamDate".
Json examOf(const Json &row, int studyYear)
{
    unsigned month = 0, day = 0;
    std::sscanf(row.at("date").get<std::string>().c_str(), "%u-%u", &month, &day);
    const int year = month >= 8 ? studyYear : studyYear + 1;
    sys_days on = sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day));
    if (std::chrono::weekday(on).c_encoding() == 0)
        on += std::chrono::days(1);
    const std::chrono::year_month_day ymd(on);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
    Json exam = Json::object();
    for (const auto &[key, value] : row.items())
        if (key != "date" && key != "time")
            exam[key] = value;
    exam["ExamDate"] = std::string(date) + row.at("time").get<std::string>();
    return exam;
}

} // namespace

void installTeacherRoutes(FakeService &service, const std::shared_ptr<ArdentaFake> &fake)
{
    auto staff = std::make_shared<std::map<std::string, Staff>>();
    const Json doc = Json::parse(readFixture("ardenta/teacher_petrov.json"));
    (*staff)[doc.at("login").get<std::string>()] =
        Staff{doc.at("profiles"), doc.at("calendarPerson").get<long long>(), doc.at("exams")};
    const std::shared_ptr<const ArdentaCalendar> calendar = ArdentaCalendar::load("ardenta/teacher_term.json");

    // The staff account of the token, or the refusal already written.
    const auto staffOf = [fake, staff](const httplib::Request &req, httplib::Response &res,
                                       const std::string *person) -> const Staff * {
        const auto account = fake->authorize(req, &res);
        if (!account)
            return nullptr;
        const auto it = staff->find(account->login);
        if (person && (it == staff->end() || !ownsPerson(it->second, *person))) {
            replyMessage(res, 403, "Нет доступа к данным этого сотрудника");
            return nullptr;
        }
        static const Staff none{Json::array(), 0, Json::object()};
        return it == staff->end() ? &none : &it->second;
    };

    service.route("GET", "/api/Person/GetProfiles", [staffOf](const httplib::Request &req, httplib::Response &res) {
        if (const Staff *own = staffOf(req, res, nullptr))
            replyJson(res, 200, own->profiles.dump());
    });
    service.route("GET", R"(/api/Calendar/GetPersonCalendar/(\d+)/([^/]+)/([^/]+))",
                  [staffOf, calendar](const httplib::Request &req, httplib::Response &res) {
                      const std::string person = req.matches[1].str();
                      const Staff *own = staffOf(req, res, &person);
                      if (!own)
                          return;
                      const std::optional<sys_days> first = parseCalendarDay(req.matches[2].str());
                      const std::optional<sys_days> last = parseCalendarDay(req.matches[3].str());
                      if (!first || !last)
                          return replyMessage(res, 400, "Неверный формат даты");
                      if (*last < *first || (*last - *first).count() > kMaxTeacherSpanDays)
                          return replyMessage(res, 400, "Неверный период");
                      // Only the person who teaches has lessons; another staff profile's
                      // calendar is the empty days.
                      if (person != std::to_string(own->calendarPerson))
                          return replyJson(res, 200, Json::array().dump());
                      replyJson(res, 200, calendar->days(*first, *last, std::nullopt));
                  });
    service.route("GET", R"(/api/Exams/GetPersonExams/(\d+)/(\d{4}))",
                  [staffOf](const httplib::Request &req, httplib::Response &res) {
                      const std::string person = req.matches[1].str();
                      const Staff *own = staffOf(req, res, &person);
                      if (!own)
                          return;
                      const int studyYear = std::stoi(req.matches[2].str());
                      Json answer = Json::array();
                      if (own->exams.contains(person))
                          for (const Json &row : own->exams.at(person))
                              answer.push_back(examOf(row, studyYear));
                      replyJson(res, 200, answer.dump());
                  });
}

} // namespace kelmor::sandbox
