// The Moodle half of an agenda load: the course list, then the calendar week by week, or
// the assignments' dates course by course where the calendar is not offered.

#include "teacher_app/domain/teacher_agenda_load.h"

#include <algorithm>

namespace kelmor::teacher::agenda {

namespace {

// Every read goes through read(), which settles the source's state in m_sources; the resulting
// items go into m_items under the same key, and publish() follows each change. The course list has
// to come first: its filtered copy supplies the ids that are asked for and the course attached to
// each item. The calendar weeks are all started together, while the assignment reads are shared
// among a few workers. Both routes turn instants into Moscow wall clock time before they choose a
// day or print an hour.
constexpr std::size_t kAssignmentReadsInFlight = 3;

// These names are only put to supports(); the reads themselves use the repository's own methods.
const QString kCoursesFunction = QStringLiteral("core_enrol_get_users_courses");
const QString kCalendarFunction = QStringLiteral("core_calendar_get_calendar_events");
const QString kAssignmentsFunction = QStringLiteral("mod_assign_get_assignments");

struct MoodleDateLabels {
    QString source;
    QString detail;
    // Only calendarItem uses this. loadAssignments marks each of its dates as a deadline, so a
    // cutoff is an event from the calendar but a deadline from the fallback.
    TeacherAgendaKind calendarKind;
};

// By calendar event type or assignment date kind.
MoodleDateLabels moodleLabels(const QString &type)
{
    if (type == QLatin1String("due"))
        return {QStringLiteral("Moodle · срок сдачи"), QStringLiteral("Срок сдачи студентами"),
                TeacherAgendaKind::deadline};
    if (type == QLatin1String("gradingdue"))
        return {QStringLiteral("Moodle · срок проверки"), QStringLiteral("Срок проверки преподавателем"),
                TeacherAgendaKind::deadline};
    if (type == QLatin1String("cutoff"))
        return {QStringLiteral("Moodle · закрытие приёма"), QStringLiteral("Приём работ закрывается"),
                TeacherAgendaKind::event};
    // Any other type gets the general calendar label and an empty detail.
    return {QStringLiteral("Moodle · календарь"), QString(), TeacherAgendaKind::event};
}

} // namespace

// Decides which sources exist and in what order they are read. Each early return first leaves the
// calendar source either marked unavailable or removed, so it does not stay waiting for a read
// that will not come.
QCoro::Task<> AgendaLoad::loadMoodle()
{
    const std::optional<async::SharedTask<TeacherResult<std::vector<TeacherCourse>>>> prefetched = m_request.courses;
    // A prefetched list needs no support check, because its read was already started elsewhere.
    if (!prefetched && !m_repository->supports(kCoursesFunction)) {
        unavailable(kCoursesKey, QStringLiteral("Список курсов недоступен для текущего подключения Moodle."), false,
                    true);
        unavailable(kCalendarKey, QStringLiteral("Для календаря нужен доступный список курсов."));
        publish();
        co_return;
    }
    Fetch<std::vector<TeacherCourse>> fetch;
    if (prefetched) {
        // awaitPrefetched takes the shared task by value, so its coroutine frame holds its own
        // copy and does not depend on this lambda.
        fetch = [shared = *prefetched] { return awaitPrefetched(shared); };
    } else {
        fetch = [repository = m_repository] { return repository->courses(); };
    }
    QCoro::Task<std::optional<std::vector<TeacherCourse>>> reading =
        read<std::vector<TeacherCourse>>(kCoursesKey, fetch);
    const std::optional<std::vector<TeacherCourse>> courses = co_await std::move(reading);
    publish();
    if (!courses) {
        unavailable(kCalendarKey, QStringLiteral("Календарь не загружен: список доступных курсов не получен."));
        publish();
        co_return;
    }

    // Keeps the CourseMap rules: ids 5, 0, 7, 5 become 5, 7, where 5 stays in first place but
    // carries the data of its last row.
    auto map = std::make_shared<CourseMap>();
    for (const TeacherCourse &course : *courses) {
        if (course.id <= 0)
            continue;
        const auto present =
            std::find_if(map->begin(), map->end(), [&](const TeacherCourse &known) { return known.id == course.id; });
        if (present != map->end())
            *present = course;
        else
            map->push_back(course);
    }
    if (map->empty()) {
        // With no courses there is nothing to ask the calendar for, so its source disappears
        // instead of showing an error.
        m_sources.removeIf([](const QString &key) { return key == kCalendarKey; });
        publish();
        co_return;
    }
    const std::shared_ptr<const CourseMap> known = map;
    if (m_repository->supports(kCalendarFunction)) {
        // The single calendar source gives way to one per week, such as
        // "moodle-calendar:2025-9-1", so that each week can succeed or fail alone.
        m_sources.removeIf([](const QString &key) { return key == kCalendarKey; });
        for (const DateTime &week : m_weeks)
            loading(kCalendarKey + QLatin1Char(':') + dayKey(week),
                    QStringLiteral("Календарь Moodle · %1").arg(dayMonth(week)));
        publish();
        // A QCoro task starts running when it is created, so filling the vector sets all weeks
        // going and the loop after it only waits for them. Awaiting inside the first loop would
        // read them one after another.
        std::vector<QCoro::Task<>> weeks;
        for (const DateTime &week : m_weeks)
            weeks.push_back(loadCalendarWeek(week, known));
        for (QCoro::Task<> &week : weeks)
            co_await std::move(week);
        co_return;
    }
    unavailable(kCalendarKey,
                QStringLiteral("Календарь не поддерживается текущим подключением. Показаны доступные сроки заданий; "
                               "остальные события Moodle не получены."),
                false, true);
    publish();
    QCoro::Task<> fallback = loadAssignmentFallback(known);
    co_await std::move(fallback);
}

// Reads one week for all courses and stores its items. The key must be built exactly as in
// loadMoodle, or the result would miss the source registered there.
QCoro::Task<> AgendaLoad::loadCalendarWeek(DateTime weekStart, std::shared_ptr<const CourseMap> courses)
{
    const QString key = kCalendarKey + QLatin1Char(':') + dayKey(weekStart);
    const DateTime weekEnd = weekStart.add(days(7));
    std::vector<qint64> ids;
    for (const TeacherCourse &course : *courses)
        ids.push_back(course.id);
    // Sorted so that the request and the cache key get the same id order, whatever order the
    // courses were listed in.
    std::sort(ids.begin(), ids.end());
    const TeacherResult<QString> cacheKey = TeacherRepository::calendarCacheKey(ids, weekStart, weekEnd);
    Fetch<std::vector<TeacherCalendarEvent>> fetch = [repository = m_repository, ids, weekStart, weekEnd] {
        return repository->calendarEvents(ids, weekStart, weekEnd);
    };
    // If no cache key can be built, the source key stands in for it.
    QCoro::Task<std::optional<std::vector<TeacherCalendarEvent>>> reading =
        read<std::vector<TeacherCalendarEvent>>(key, fetch, cacheKey.isOk() ? cacheKey.value() : key);
    const std::optional<std::vector<TeacherCalendarEvent>> events = co_await std::move(reading);
    if (events && !blocked(key)) {
        std::vector<TeacherAgendaItem> items;
        for (const TeacherCalendarEvent &event : *events) {
            const auto course = std::find_if(courses->begin(), courses->end(),
                                             [&](const TeacherCourse &known) { return known.id == event.courseid; });
            // An item needs its course, so events of courses outside the list are dropped.
            if (course == courses->end())
                continue;
            // The second test matters where a week reaches beyond the requested range. An event
            // that crosses a week boundary can pass in both weeks and then has the same item id
            // under two keys.
            if (teacherEventOverlaps(event, weekStart, weekEnd) && teacherEventOverlaps(event, m_from, m_until))
                items.push_back(calendarItem(event, *course));
        }
        m_items.put(key, std::move(items));
    }
    publish();
}

// Builds the item in wall clock time: in 2025, an event at 21:30 UTC on 31 August belongs to 1
// September at 00:30.
TeacherAgendaItem AgendaLoad::calendarItem(const TeacherCalendarEvent &event, const TeacherCourse &course) const
{
    const DateTime local = moscowWallClock(event.timestart);
    const DateTime end = local.add(seconds(event.timeduration));
    const DateTime day = teacherAgendaDay(local);
    const bool continuing = day.isBefore(m_from);
    const MoodleDateLabels labels = moodleLabels(event.eventtype);

    TeacherAgendaItem item;
    item.id = QStringLiteral("moodle:event:%1").arg(event.id);
    item.title = event.name;
    item.kind = labels.calendarKind;
    item.source = labels.source;
    item.detail = labels.detail;
    item.time = clock(local);
    item.day = day;
    // An event begun before the range is moved to the first day. With m_from on 1 September, one
    // starting 30.08 at 10:00 and lasting 259200 seconds is listed on 1 September, and its detail
    // gives the end as 02.09 10:00.
    if (continuing) {
        item.time = QStringLiteral("Продолжается с %1 %2").arg(dayMonth(local), clock(local));
        item.detail = QStringLiteral("Началось %1, продолжается до %2 %3").arg(dayMonth(local), dayMonth(end), clock(end));
        item.day = m_from;
    }
    item.course = course;
    item.event = event;
    return item;
}

QCoro::Task<> AgendaLoad::loadAssignmentFallback(std::shared_ptr<const CourseMap> courses)
{
    if (!m_repository->supports(kAssignmentsFunction)) {
        // unavailable() takes no label, so the source is given its label here first.
        loading(kAssignmentsKey, QStringLiteral("Сроки заданий Moodle"));
        unavailable(kAssignmentsKey, QStringLiteral("Сроки заданий недоступны для текущего подключения."), false, true);
        publish();
        co_return;
    }
    for (const TeacherCourse &course : *courses)
        loading(kAssignmentsKey + QLatin1Char(':') + QString::number(course.id),
                QStringLiteral("Сроки заданий · %1").arg(course.fullname));
    publish();
    // A few workers share one cursor, so no more than that many reads are in flight.
    auto cursor = std::make_shared<std::size_t>(0);
    std::vector<QCoro::Task<>> workers;
    // Two courses start two workers, ten start three.
    for (std::size_t i = 0; i < std::min(kAssignmentReadsInFlight, courses->size()); ++i)
        workers.push_back(assignmentWorker(courses, cursor));
    for (QCoro::Task<> &worker : workers)
        co_await std::move(worker);
}

// Takes the next untaken course until none is left. Nothing suspends between the test and the
// increment, so workers on one thread cannot take the same course.
QCoro::Task<> AgendaLoad::assignmentWorker(std::shared_ptr<const CourseMap> courses, std::shared_ptr<std::size_t> cursor)
{
    while (*cursor < courses->size()) {
        const TeacherCourse course = (*courses)[(*cursor)++];
        QCoro::Task<> reading = loadAssignments(course);
        co_await std::move(reading);
    }
}

// Turns one course's assignments into at most three items each, one per date that is set and falls
// in the range.
QCoro::Task<> AgendaLoad::loadAssignments(TeacherCourse course)
{
    const QString key = kAssignmentsKey + QLatin1Char(':') + QString::number(course.id);
    Fetch<std::vector<TeachingAssignment>> fetch = [repository = m_repository, id = course.id] {
        return repository->assignments(id);
    };
    QCoro::Task<std::optional<std::vector<TeachingAssignment>>> reading =
        read<std::vector<TeachingAssignment>>(key, fetch);
    const std::optional<std::vector<TeachingAssignment>> assignments = co_await std::move(reading);
    if (assignments && !blocked(key)) {
        std::vector<TeacherAgendaItem> items;
        for (const TeachingAssignment &assignment : *assignments) {
            if (assignment.course != course.id)
                continue;
            const std::pair<QString, std::optional<DateTime>> dates[] = {
                {QStringLiteral("due"), assignment.due},
                {QStringLiteral("gradingdue"), assignment.gradingdue},
                {QStringLiteral("cutoff"), assignment.cutoff},
            };
            for (const auto &[dateKind, date] : dates) {
                if (!date)
                    continue;
                const DateTime local = moscowWallClock(*date);
                const DateTime day = teacherAgendaDay(local);
                // The range is half open: from 1 to 8 September, a date on the 7th is kept and one
                // on the 8th is not.
                if (day.isBefore(m_from) || !day.isBefore(m_until))
                    continue;
                const MoodleDateLabels labels = moodleLabels(dateKind);
                TeacherAgendaItem item;
                // The date kind keeps the ids of one assignment apart, as in
                // "moodle:assignment:42:due" and "moodle:assignment:42:cutoff".
                item.id = QStringLiteral("moodle:assignment:%1:%2").arg(assignment.id).arg(dateKind);
                item.title = assignment.name;
                item.time = clock(local);
                item.source = labels.source;
                item.detail = labels.detail;
                item.kind = TeacherAgendaKind::deadline;
                item.day = day;
                item.course = course;
                items.push_back(std::move(item));
            }
        }
        m_items.put(key, std::move(items));
    }
    publish();
}

} // namespace kelmor::teacher::agenda
