#pragma once

// The teacher's agenda of one to seven days: lessons from the university timetable, exams
// from the exam lists and Moodle's deadlines and events, gathered through one teacher
// repository and handed out step by step as complete snapshots, each source with its state.
//
// Agenda days are UTC midnights of calendar dates. Moscow is UTC+3 all year; the agenda
// never asks the time-zone database for it.

#include "core/async/shared_task.h"
#include "core/time/date_time.h"
#include "teacher_app/data/teacher_repository.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor::teacher {

enum class TeacherAgendaKind { lesson, exam, deadline, event };

// "Занятие", "Экзамен", "Срок", "Событие".
QString labelOf(TeacherAgendaKind kind);
// "lesson", "exam", "deadline", "event".
QString nameOf(TeacherAgendaKind kind);
// The kind a timetable entry's category code stands for: "exam" an exam, "event" and
// "private" an event, anything else a lesson.
TeacherAgendaKind agendaKindOfCategory(const QString &category);

enum class TeacherAgendaSourceState { loading, fresh, cache, unavailable, unsupported };

// "Загрузка", "Обновлено", "Сохранённые данные", "Недоступно", "Не поддерживается".
QString labelOf(TeacherAgendaSourceState state);

struct TeacherAgendaItem {
    // Identity for de-duplication and the last sort key.
    QString id;
    QString title;
    // May be empty (the card then says the time is not given).
    QString time;
    // "ЛАРИ · расписание", "ЛАРИ · экзамены", "Moodle · срок сдачи" …
    QString source;
    // Second line; empty for university items.
    QString detail;
    TeacherAgendaKind kind = TeacherAgendaKind::lesson;
    // The agenda day the item is listed under.
    DateTime day;
    std::optional<TeacherCourse> course;       // Moodle items
    std::optional<TeacherCalendarEvent> event; // calendar items
    std::optional<TeacherLesson> lesson;       // university items
};

// The state of one source of a snapshot.
struct TeacherAgendaSource {
    QString key;
    QString label;
    TeacherAgendaSourceState state = TeacherAgendaSourceState::loading;
    // Time of the saved copy, from the repository's read information.
    std::optional<DateTime> saved;
    // A saved copy of this read exists on the device.
    bool hasCache = false;
    // The failure may go away by itself; the panel retries such sources.
    bool retryable = false;
    // The user's text for a failure or a storage problem.
    std::optional<QString> message;

    bool operator==(const TeacherAgendaSource &other) const = default;
};

struct TeacherAgendaSnapshot {
    // By day, start minute (continuing events first, untimed last), title and id.
    std::vector<TeacherAgendaItem> items;
    // In registration order.
    std::vector<TeacherAgendaSource> sources;
    // Lines the panel shows under the agenda; the loader leaves it empty.
    QStringList notices;
};

// The UTC midnight of t's own year, month and day (read in t's own zone).
DateTime teacherAgendaDay(const DateTime &t);
// The Moscow calendar date of an instant, as an agenda day.
DateTime teacherMoscowDay(const DateTime &t);
// The year a study year starting on 1 September is named after.
int teacherStudyYear(const DateTime &day);
// The Mondays starting the weeks the agenda days [from, until) touch.
std::vector<DateTime> teacherAgendaWeeks(const DateTime &from, const DateTime &until);
// Whether a calendar event overlaps the Moscow days [start, end) (agenda days): an event
// starting exactly at the end does not, a zero-length one that began before the start does not.
bool teacherEventOverlaps(const TeacherCalendarEvent &event, const DateTime &start, const DateTime &end);

// What one load reads and whom it tells.
struct TeacherAgendaRequest {
    DateTime from;
    // Exclusive; the range holds one to seven days.
    DateTime until;
    qint64 personId = 0;
    // Called synchronously with every complete snapshot as it is built.
    std::function<void(const TeacherAgendaSnapshot &)> onUpdate;
    // The sources of an earlier snapshot: the lasting failures among them are shown again
    // and not read.
    std::vector<TeacherAgendaSource> previous;
    // Reads the workspace already started for its own view, used instead of new ones.
    std::optional<async::SharedTask<TeacherResult<std::vector<TeacherCourse>>>> courses;
    std::optional<async::SharedTask<TeacherResult<std::vector<TeacherLesson>>>> firstWeek;
    std::optional<async::SharedTask<TeacherResult<std::vector<TeacherLesson>>>> firstYearExams;
};

class TeacherAgendaLoader {
public:
    explicit TeacherAgendaLoader(std::shared_ptr<TeacherRepository> repository)
        : m_repository(std::move(repository))
    {
    }

    // Reads every source at once and returns the final snapshot. A failing read never
    // fails the load: its source says why. A range of less than one or more than seven
    // days fails with the argument error "An agenda range must contain one to seven days"
    // before any read.
    QCoro::Task<TeacherResult<TeacherAgendaSnapshot>> load(TeacherAgendaRequest request) const;

private:
    std::shared_ptr<TeacherRepository> m_repository;
};

} // namespace kelmor::teacher
