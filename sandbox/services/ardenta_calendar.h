#pragma once

// The university calendar of the demo student: a term of lessons built from the weekly
// plan in fixtures/ardenta/timetable_term.json, the same every study year, with the red
// and blue weeks, checkpoints, credits, the exam sessions and the holidays.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace kelmor::sandbox {

class ArdentaFake;
class FakeService;

// "2024-10-14" or "2024-10-14T…" as a day; nothing for another text or an invalid date.
std::optional<std::chrono::sys_days> parseCalendarDay(const std::string &text);

// The study year runs from August to July and is named by the year it starts in.
int studyYearOf(std::chrono::sys_days day);

class ArdentaCalendar {
public:
    // Reads the plan from the fixtures: the demo student's, or another plan of the same form
    // (a teacher's, "ardenta/teacher_term.json").
    static std::shared_ptr<const ArdentaCalendar> load(const std::string &fixture = "ardenta/timetable_term.json");
    ~ArdentaCalendar();

    // The student whose calendar this is.
    long long studentId() const;

    // The calendar answer: one day object per day from `first` to `last` (both included),
    // with the events of `category` only when one is given. JSON text.
    std::string days(std::chrono::sys_days first, std::chrono::sys_days last,
                     const std::optional<std::string> &category) const;
    // The week type answer for the days from `first` to `last`. JSON text.
    std::string weekTypes(std::chrono::sys_days first, std::chrono::sys_days last) const;

private:
    struct Plan;
    explicit ArdentaCalendar(std::unique_ptr<Plan> plan);
    std::unique_ptr<Plan> m_plan;
};

// GET /api/Calendar/<student>/<start>/<end>[/<category>] and
// GET /api/Calendar/GetEventExists/<student>/<start>/<end>/timetable, for the signed-in
// student only.
void installArdentaCalendarRoutes(FakeService &service, std::shared_ptr<ArdentaFake> fake);

} // namespace kelmor::sandbox
