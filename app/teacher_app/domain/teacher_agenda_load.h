#pragma once

// The worker of one agenda load: its source registry, reads, denials and the snapshot.
// Private to the agenda loader (teacher_agenda.cpp holds the university half,
// teacher_agenda_moodle.cpp the Moodle half).

#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/domain/teacher_agenda.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kelmor::teacher::agenda {

inline const QString kDenied = QStringLiteral("Сервер запретил доступ.");
inline const QString kExamSource = QStringLiteral("ЛАРИ · экзамены");
inline const QString kTimetableSource = QStringLiteral("ЛАРИ · расписание");
inline const QString kCoursesKey = QStringLiteral("courses");
inline const QString kCalendarKey = QStringLiteral("moodle-calendar");
inline const QString kAssignmentsKey = QStringLiteral("assignments");

// "2025-9-1": no leading zeros.
QString dayKey(const DateTime &day);
// "dd.MM".
QString dayMonth(const DateTime &day);
// "HH:mm" of the value's own fields.
QString clock(const DateTime &time);
// Trimmed, every run of white space one blank.
QString normalized(const QString &text);
// The Moscow wall clock of an instant, read through its UTC fields.
DateTime moscowWallClock(const DateTime &instant);

// Keys in insertion order; a key replaced keeps its place, a removed and re-added one
// goes to the end.
template <typename V>
class OrderedMap {
public:
    V *find(const QString &key)
    {
        for (auto &entry : m_entries)
            if (entry.first == key)
                return &entry.second;
        return nullptr;
    }
    const V *find(const QString &key) const { return const_cast<OrderedMap *>(this)->find(key); }
    void put(const QString &key, V value)
    {
        if (V *present = find(key))
            *present = std::move(value);
        else
            m_entries.emplace_back(key, std::move(value));
    }
    template <typename Predicate>
    void removeIf(Predicate predicate)
    {
        std::erase_if(m_entries, [&](const auto &entry) { return predicate(entry.first); });
    }
    const std::vector<std::pair<QString, V>> &entries() const { return m_entries; }

private:
    std::vector<std::pair<QString, V>> m_entries;
};

template <typename T>
using Fetch = std::function<QCoro::Task<TeacherResult<T>>()>;

// The result of a read the caller started before the load.
template <typename T>
QCoro::Task<T> awaitPrefetched(async::SharedTask<T> task)
{
    T value = co_await task;
    co_return value;
}

class AgendaLoad {
public:
    AgendaLoad(std::shared_ptr<TeacherRepository> repository, TeacherAgendaRequest request, DateTime from,
               DateTime until);

    // Registers the sources, runs every read and returns the last snapshot; `self` keeps
    // the worker alive until every read has finished.
    static QCoro::Task<TeacherAgendaSnapshot> run(std::shared_ptr<AgendaLoad> self);

private:
    // --- University ---
    QCoro::Task<> loadLessons(QString key, Fetch<std::vector<TeacherLesson>> fetch, bool examYear);
    TeacherAgendaItem lessonItem(const TeacherLesson &lesson, bool examYear) const;

    // --- Moodle ---
    using CourseMap = std::vector<TeacherCourse>; // ids above 0, unique, in list order
    QCoro::Task<> loadMoodle();
    QCoro::Task<> loadCalendarWeek(DateTime weekStart, std::shared_ptr<const CourseMap> courses);
    QCoro::Task<> loadAssignmentFallback(std::shared_ptr<const CourseMap> courses);
    QCoro::Task<> assignmentWorker(std::shared_ptr<const CourseMap> courses, std::shared_ptr<std::size_t> cursor);
    QCoro::Task<> loadAssignments(TeacherCourse course);
    TeacherAgendaItem calendarItem(const TeacherCalendarEvent &event, const TeacherCourse &course) const;

    // --- Registry ---
    template <typename T>
    QCoro::Task<std::optional<T>> read(QString key, Fetch<T> fetch, QString cacheKey = {});
    void succeeded(const QString &key, const QString &cacheKey);
    void failed(const QString &key, const TeacherFailure &failure);
    void deny(const QString &key);
    bool blocked(const QString &key) const;
    void unavailable(const QString &key, const QString &message, bool retryable = false, bool unsupported = false);
    void loading(const QString &key, const QString &label);
    void publish();
    TeacherAgendaSnapshot snapshot() const;
    // Whether `candidate` is fresher than `current` (both source keys).
    bool newer(const QString &candidate, const QString &current) const;

    std::shared_ptr<TeacherRepository> m_repository;
    TeacherAgendaRequest m_request;
    DateTime m_from;
    DateTime m_until;
    OrderedMap<TeacherAgendaSource> m_retained;
    OrderedMap<TeacherAgendaSource> m_sources;
    OrderedMap<std::vector<TeacherAgendaItem>> m_items;
    std::vector<DateTime> m_weeks;
    bool m_calendarDenied = false;
    bool m_moodleDenied = false;
};

template <typename T>
QCoro::Task<std::optional<T>> AgendaLoad::read(QString key, Fetch<T> fetch, QString cacheKey)
{
    if (const TeacherAgendaSource *retained = m_retained.find(key)) {
        m_sources.put(key, *retained);
        co_return std::nullopt;
    }
    if (blocked(key)) {
        unavailable(key, kDenied);
        co_return std::nullopt;
    }
    QCoro::Task<TeacherResult<T>> fetching = fetch();
    TeacherResult<T> result = co_await std::move(fetching);
    if (result.isError()) {
        failed(key, result.error());
        co_return std::nullopt;
    }
    // A refusal in a parallel read may have closed this source meanwhile.
    if (blocked(key)) {
        unavailable(key, kDenied);
        co_return std::nullopt;
    }
    succeeded(key, cacheKey.isEmpty() ? key : cacheKey);
    std::optional<T> value(std::move(result).value());
    co_return value;
}

} // namespace kelmor::teacher::agenda
