// The university calendar of the fake university API.

#include "sandbox/services/ardenta_calendar.h"

#include "sandbox/fake_service.h"
#include "sandbox/fixtures.h"
#include "sandbox/services/ardenta_fake.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

namespace kelmor::sandbox {

namespace {

using Json = nlohmann::ordered_json;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Compared with the difference of the two dates, so a period may cover up to 401 days with both
// ends counted.
constexpr long long kMaxSpanDays = 400;

struct Event {
    // The default 0 matches no day of the week; events placed by a calendar date don't use this
    // field.
    int weekday = 0; // 1 Monday … 7 Sunday
    // "HH:MM" text, to which days() appends the seconds. Sorting compares it as text, so the hour
    // needs its leading zero: "9:00" would come after "10:00".
    std::string begin, end;
    std::string subject;
    std::optional<std::string> type;
    std::optional<std::string> subgroup;
    std::string room, building, teacher;
    long long personId = 0;
    std::string category = "timetable";
};

// A term has no year: its start is a month and day that teachingWeek places in the study year of
// the day asked about, which is how one plan serves every year.
struct Term {
    std::string name;
    unsigned fromMonth = 9, fromDay = 1;
    int weeks = 0;
    std::vector<Event> red, blue;
};

// An event on a week of a term, or on a day of the study year.
struct Dated {
    // Exactly one way of dating is filled in by load(): either term and termWeek, or month and
    // day. The term week counts from 0, the week that holds the term's first day.
    std::optional<std::string> term;
    int termWeek = 0;
    unsigned month = 0, day = 0; // 0 when dated by the term's week
    Event event;
};

// Reads "12-31" as {12, 31}. Text that doesn't start with two numbers joined by a dash throws,
// which makes the whole load fail.
std::pair<unsigned, unsigned> monthDay(const std::string &text)
{
    unsigned month = 0, day = 0;
    if (std::sscanf(text.c_str(), "%u-%u", &month, &day) != 2)
        throw std::runtime_error("bad month-day in the timetable plan: " + text);
    return {month, day};
}

// Fields read with at() are required and throw when missing, so a faulty plan fails while loading
// and not during a request. A missing type or subgroup stays empty and becomes null in the answer.
Event readEvent(const Json &object)
{
    Event e;
    e.weekday = object.value("weekday", 0);
    // An untimed event has empty times.
    e.begin = object.value("begin", std::string());
    e.end = object.value("end", std::string());
    e.subject = object.at("subject").get<std::string>();
    if (object.contains("type"))
        e.type = object.at("type").get<std::string>();
    if (object.contains("subgroup"))
        e.subgroup = object.at("subgroup").get<std::string>();
    e.room = object.at("room").get<std::string>();
    e.building = object.at("building").get<std::string>();
    e.teacher = object.at("teacher").get<std::string>();
    e.personId = object.at("personId").get<long long>();
    e.category = object.value("category", std::string("timetable"));
    return e;
}

std::vector<Event> readEvents(const Json &array)
{
    std::vector<Event> events;
    for (const Json &object : array)
        events.push_back(readEvent(object));
    return events;
}

int isoWeekday(sys_days day)
{
    const unsigned c = std::chrono::weekday(day).c_encoding(); // 0 Sunday
    // chrono counts Sunday as 0, while the plan's weekdays run from 1 to 7.
    return c == 0 ? 7 : int(c);
}

sys_days mondayOf(sys_days day)
{
    // For Wednesday 2024-10-16 the weekday is 3, so two days are taken off, giving 2024-10-14.
    return day - std::chrono::days(isoWeekday(day) - 1);
}

// Whole weeks from `monday` to the Monday of `day`, rounded down.
long long weeksFrom(sys_days monday, sys_days day)
{
    // Plain integer division rounds towards zero, so the negative side is handled apart: -7 days
    // gives -((7 + 6) / 7) = -1, and -1 day would give -1 as well, not 0.
    const long long d = (mondayOf(day) - monday).count();
    return d >= 0 ? d / 7 : -((-d + 6) / 7);
}

// A month and day of the study year `studyYear` (September to December in that year).
sys_days inStudyYear(int studyYear, unsigned month, unsigned day)
{
    // August is the same boundary as in studyYearOf, and the two must change together. For study
    // year 2024, month 9 falls in 2024 and month 2 in 2025. A 29 February in a common year comes
    // out as 1 March, since chrono counts the days on from the first of the month.
    const int y = month >= 8 ? studyYear : studyYear + 1;
    return sys_days(std::chrono::year(y) / std::chrono::month(month) / std::chrono::day(day));
}

std::string isoDate(sys_days day, const char *timeOfDay)
{
    const year_month_day ymd(day);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%s", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), timeOfDay);
    return buffer;
}

} // namespace

// The length check demands at least the ten characters of a full date, and the character read
// after the day shows what follows it: "2024-10-14T00:00" leaves a 'T' and passes, "2024-10-14x"
// is refused.
std::optional<std::chrono::sys_days> parseCalendarDay(const std::string &text)
{
    int y = 0;
    unsigned m = 0, d = 0;
    char tail = 0;
    if (text.size() < 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) < 3)
        return std::nullopt;
    if (text.size() > 10 && tail != 'T')
        return std::nullopt;
    const year_month_day ymd{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
    // Numbers that scan well can still name no real day, such as 2024-02-30.
    if (!ymd.ok())
        return std::nullopt;
    return sys_days(ymd);
}

namespace {

std::optional<long long> firstStudentId(const std::string &profilesJson)
{
    // Parsing with exceptions off yields a discarded value for malformed text; it is not an array,
    // so the next check turns it into "no student".
    const Json profiles = Json::parse(profilesJson, nullptr, false);
    if (!profiles.is_array())
        return std::nullopt;
    for (const Json &profile : profiles) {
        // Profiles without a positive integer id are skipped, and the first one that has it
        // decides, even if more student profiles follow.
        if (profile.is_object() && profile.contains("StudentId") && profile["StudentId"].is_number_integer()
            && profile["StudentId"].get<long long>() > 0)
            return profile["StudentId"].get<long long>();
    }
    return std::nullopt;
}

} // namespace

// Filled once by load() and afterwards read through const calendars, so request handlers can share
// it without a lock. eventsOn returns pointers into these vectors, which must therefore stay
// unchanged while the pointers are in use.
struct ArdentaCalendar::Plan {
    long long studentId = 0;
    std::set<std::pair<unsigned, unsigned>> holidays;
    std::vector<Term> terms;
    // Events held in red and blue weeks alike, on each teaching week of the named term.
    std::vector<std::pair<std::string, Event>> weekly; // by term name
    std::vector<Dated> dated;

    bool isHoliday(sys_days day) const
    {
        const year_month_day ymd(day);
        // Holidays are month and day pairs, so they recur every year.
        return holidays.count({unsigned(ymd.month()), unsigned(ymd.day())}) != 0;
    }

    // The term week of `day` when it is a teaching day of `term`.
    std::optional<long long> teachingWeek(const Term &term, sys_days day) const
    {
        // With a start of 09-01 in 2024, a Sunday, week 0 is the week of 26 August and holds just
        // that one teaching day; Monday 2 September is already week 1. Days of week 0 before the
        // start are not teaching days.
        const sys_days start = inStudyYear(studyYearOf(day), term.fromMonth, term.fromDay);
        if (day < start || isHoliday(day))
            return std::nullopt;
        const long long week = weeksFrom(mondayOf(start), day);
        // A term of 17 weeks has the weeks 0 to 16.
        if (week < 0 || week >= term.weeks)
            return std::nullopt;
        return week;
    }

    // The events of one day, by start time.
    std::vector<const Event *> eventsOn(sys_days day) const
    {
        std::vector<const Event *> events;
        const int weekday = isoWeekday(day);
        // Tested against 0 and not 1 because August days before the first week have negative
        // numbers, and -1 % 2 is -1 in C++. The colour comes from the study year's week number,
        // not from the week of the term.
        const bool red = weekNumber(day) % 2 != 0;
        for (const Term &term : terms) {
            const std::optional<long long> week = teachingWeek(term, day);
            if (!week)
                continue;
            for (const Event &e : red ? term.red : term.blue)
                if (e.weekday == weekday)
                    events.push_back(&e);
            for (const auto &[name, e] : weekly)
                if (name == term.name && e.weekday == weekday)
                    events.push_back(&e);
            // An event dated by month and day has no term, and an empty optional equals no name,
            // so it is passed over here and handled below. The weekday has to match too, since
            // termWeek picks just the week.
            for (const Dated &d : dated)
                if (d.term == term.name && d.termWeek == *week && d.event.weekday == weekday)
                    events.push_back(&d.event);
        }
        // Events with a calendar date don't depend on a term, so they also show outside the
        // teaching weeks, though not on holidays.
        if (!isHoliday(day)) {
            const int studyYear = studyYearOf(day);
            for (const Dated &d : dated) {
                if (d.month == 0)
                    continue;
                sys_days on = inStudyYear(studyYear, d.month, d.day);
                // 12 January 2025 is a Sunday, so an event dated 01-12 appears on the 13th that
                // year. datedForStudyYearOf moves exams by the same rule, and the two have to
                // agree or the exam list and the calendar would show different days.
                if (isoWeekday(on) == 7)
                    on += std::chrono::days(1); // nothing is held on a Sunday
                if (on == day)
                    events.push_back(&d.event);
            }
        }
        // Untimed events have an empty start and sort first. The stable sort keeps events with
        // equal starts in the order they were gathered: coloured week, weekly, then dated.
        std::stable_sort(events.begin(), events.end(),
                         [](const Event *a, const Event *b) { return a->begin < b->begin; });
        return events;
    }

    // Weeks since the one holding 1 September of the day's study year: odd weeks are red.
    static long long weekNumber(sys_days day)
    {
        // The week holding 1 September is number 0 and blue. For 2024-10-14 the count starts at
        // Monday 26 August, 49 days earlier, which gives week 7, a red one.
        return weeksFrom(mondayOf(inStudyYear(studyYearOf(day), 9, 1)), day);
    }
    static std::string weekTypeName(sys_days day)
    {
        return weekNumber(day) % 2 != 0 ? "Красная неделя" : "Синяя неделя";
    }
};

int studyYearOf(std::chrono::sys_days day)
{
    const year_month_day ymd(day);
    // 2025-07-31 belongs to study year 2024, 2025-08-01 to 2025.
    return unsigned(ymd.month()) >= 8 ? int(ymd.year()) : int(ymd.year()) - 1;
}

ArdentaCalendar::ArdentaCalendar(std::unique_ptr<Plan> plan)
    : m_plan(std::move(plan))
{
}

// Defined here, where Plan is a complete type; the unique_ptr in the header could not delete it
// otherwise.
ArdentaCalendar::~ArdentaCalendar() = default;

std::shared_ptr<const ArdentaCalendar> ArdentaCalendar::load(const std::string &fixture)
{
    const Json doc = Json::parse(readFixture(fixture));
    auto plan = std::make_unique<Plan>();
    // A plan without an id gets 0, which matches no request, because firstStudentId accepts
    // positive ids only.
    plan->studentId = doc.value("studentId", 0LL);
    for (const Json &holiday : doc.at("holidays"))
        plan->holidays.insert(monthDay(holiday.get<std::string>()));
    for (const Json &object : doc.at("terms")) {
        Term term;
        term.name = object.at("name").get<std::string>();
        std::tie(term.fromMonth, term.fromDay) = monthDay(object.at("from").get<std::string>());
        term.weeks = object.at("weeks").get<int>();
        term.red = readEvents(object.at("red"));
        term.blue = readEvents(object.at("blue"));
        plan->terms.push_back(std::move(term));
    }
    for (const Json &object : doc.at("weekly"))
        plan->weekly.emplace_back(object.at("term").get<std::string>(), readEvent(object));
    for (const Json &object : doc.at("dated")) {
        Dated d;
        d.event = readEvent(object);
        // A "date" takes precedence over a term week. Its non-zero month is what eventsOn later
        // uses to tell the two kinds apart.
        if (object.contains("date")) {
            std::tie(d.month, d.day) = monthDay(object.at("date").get<std::string>());
        } else {
            d.term = object.at("term").get<std::string>();
            d.termWeek = object.at("termWeek").get<int>();
        }
        plan->dated.push_back(std::move(d));
    }
    // The constructor is private, so make_shared could not call it.
    return std::shared_ptr<const ArdentaCalendar>(new ArdentaCalendar(std::move(plan)));
}

long long ArdentaCalendar::studentId() const
{
    return m_plan->studentId;
}

std::string ArdentaCalendar::days(sys_days first, sys_days last, const std::optional<std::string> &category) const
{
    Json answer = Json::array();
    // A day without events still gets its element, with an empty array; a last day before the
    // first gives an empty answer.
    for (sys_days day = first; day <= last; day += std::chrono::days(1)) {
        const long long week = Plan::weekNumber(day);
        const std::string typeName = Plan::weekTypeName(day);
        Json events = Json::array();
        for (const Event *e : m_plan->eventsOn(day)) {
            if (category && e->category != *category)
                continue;
            std::string full = e->subject;
            // Subject S with type T and subgroup G reads "S (T, G)". The subgroup is added only
            // next to a type, but has its own field below in any case.
            if (e->type)
                full += " (" + *e->type + (e->subgroup ? ", " + *e->subgroup : std::string()) + ")";
            Json event;
            event["Building"] = e->building;
            event["Category"] = e->category;
            const bool timed = !e->begin.empty();
            // The temporary string lives until the end of the full expression, so the pointer is
            // still valid inside isoDate. A begin of "08:30" on 2024-10-14 gives
            // "2024-10-14T08:30:00", and an untimed event gets midnight here but null in
            // TimeBegin.
            event["Date"] = isoDate(day, timed ? (e->begin + ":00").c_str() : "00:00:00");
            event["Description"] = e->subject;
            event["Fio"] = e->teacher;
            event["FullDescription"] = full;
            event["SubGroup"] = e->subgroup ? Json(*e->subgroup) : Json();
            event["PersonId"] = e->personId;
            event["Room"] = e->room;
            event["TimeBegin"] = timed ? Json(e->begin + ":00") : Json();
            event["TimeEnd"] = e->end.empty() ? Json() : Json(e->end + ":00");
            event["TypeWorkName"] = e->type ? Json(*e->type) : Json();
            event["WeekNumber"] = week;
            event["WeekTypeName"] = typeName;
            // Uses the same parity as weekTypeName and eventsOn, so colour, name and chosen
            // lessons agree.
            event["HtmlColorCode"] = week % 2 != 0 ? "#E53935" : "#1E88E5";
            event["Url"] = nullptr;
            events.push_back(std::move(event));
        }
        Json view;
        view["Date"] = isoDate(day, "00:00:00");
        view["Events"] = std::move(events);
        answer.push_back(std::move(view));
    }
    return answer.dump();
}

std::string ArdentaCalendar::weekTypes(sys_days first, sys_days last) const
{
    Json answer = Json::array();
    for (sys_days day = first; day <= last; day += std::chrono::days(1)) {
        const auto events = m_plan->eventsOn(day);
        Json element;
        element["Date"] = isoDate(day, "00:00:00");
        // Only lessons of the timetable category count, so a day holding nothing but events of
        // other categories reports false.
        element["EventExists"] = std::any_of(events.cbegin(), events.cend(),
                                             [](const Event *e) { return e->category == "timetable"; });
        element["WeekNumber"] = Plan::weekNumber(day);
        element["WeekTypeName"] = Plan::weekTypeName(day);
        answer.push_back(std::move(element));
    }
    return answer.dump();
}

namespace {

// The period of a calendar request, or the answer that refuses it.
std::optional<std::pair<sys_days, sys_days>> period(const httplib::Request &req, httplib::Response &res,
                                                   const std::shared_ptr<ArdentaFake> &fake)
{
    // Checks run in the order token, student, dates, so a caller without rights learns nothing
    // about the period. On an empty result the refusal is already in the response, and the handler
    // must return without replying again.
    const auto account = fake->authorize(req, &res);
    if (!account)
        return std::nullopt;
    const std::optional<long long> own = firstStudentId(account->profilesJson);
    // Compared as decimal text, so an id written with a leading zero is refused.
    if (!own || std::to_string(*own) != req.matches[1].str()) {
        replyMessage(res, 403, "Доступ запрещён");
        return std::nullopt;
    }
    const std::optional<sys_days> first = parseCalendarDay(req.matches[2].str());
    const std::optional<sys_days> last = parseCalendarDay(req.matches[3].str());
    if (!first || !last) {
        replyMessage(res, 400, "Неверный формат даты");
        return std::nullopt;
    }
    // A single day, with both dates equal, is a valid period.
    if (*last < *first || (*last - *first).count() > kMaxSpanDays) {
        replyMessage(res, 400, "Неверный период");
        return std::nullopt;
    }
    return std::make_pair(*first, *last);
}

} // namespace

void installArdentaCalendarRoutes(FakeService &service, std::shared_ptr<ArdentaFake> fake)
{
    // The plans are read while the routes are installed, so a plan that fails to load throws here
    // and not in a handler. The handlers' captured pointers keep them alive afterwards.
    const std::shared_ptr<const ArdentaCalendar> calendar = ArdentaCalendar::load();
    // Each student of the data set has a plan of their own.
    const std::shared_ptr<const ArdentaCalendar> second =
        ArdentaCalendar::load(studentFixture(kSecondStudentId, "timetable_term.json").string());
    service.route("GET", R"(/api/Calendar/GetEventExists/(\d+)/([^/]+)/([^/]+)/([^/]+))",
                  [fake, calendar](const httplib::Request &req, httplib::Response &res) {
                      if (const auto days = period(req, res, fake))
                          replyJson(res, 200, calendar->weekTypes(days->first, days->second));
                  });
    // The digits required after Calendar/ keep this pattern from matching the GetEventExists
    // route, so the order of registration doesn't matter. The last segment is optional.
    service.route("GET", R"(/api/Calendar/(\d+)/([^/]+)/([^/]+)(?:/([^/]+))?)",
                  [fake, calendar, second](const httplib::Request &req, httplib::Response &res) {
                      const auto days = period(req, res, fake);
                      if (!days)
                          return;
                      // A student without a plan here: an empty calendar.
                      std::shared_ptr<const ArdentaCalendar> plan;
                      // period() has already established that the id is the account's own, so this
                      // merely picks the plan that belongs to it.
                      for (const auto &known : {calendar, second}) {
                          if (req.matches[1].str() == std::to_string(known->studentId()))
                              plan = known;
                      }
                      if (!plan)
                          return replyJson(res, 200, "[]");
                      std::optional<std::string> category;
                      // An absent segment has to stay nullopt: an empty category would filter out
                      // the events instead of letting them all through.
                      if (req.matches[4].matched)
                          category = req.matches[4].str();
                      replyJson(res, 200, plan->days(days->first, days->second, category));
                  });
}

} // namespace kelmor::sandbox
