/*
 * Serves scripted answers to code that needs a TeacherRepository. The public methods are plain
 * functions that hand the shared script to static coroutines, and each coroutine keeps its own
 * pointer to it, so a waiting read does not depend on the repository staying alive. Course,
 * timetable, exam and calendar reads go straight to one common path; an assignment read passes a
 * gate of its own and then joins that path. Operations with no script end in an unsupported
 * failure and leave no trace in the list of calls.
 */
#pragma once

// A teacher repository for the agenda's tests: each read answers from its script, may be
// held at a gate or made to fail, and is recorded by name.

#include "support/gate.h"
#include "teacher_app/domain/teacher_agenda.h"

#include <QStringList>

#include <map>
#include <memory>
#include <set>

namespace kelmor::teacher::test {

using kelmor::testing::Gate;

inline const QString kDenied = QStringLiteral("Сервер запретил доступ.");
inline constexpr qint64 kPerson = 7;

// What the scripted repository answers. A read's name: "week:<yyyy-MM-dd>",
// "exams:<year>", "courses", "calendar:<yyyy-MM-dd>" (the week start), "assignments:<id>".
struct AgendaScript {
    // Keyed by the exact date asked for: a date in the middle of a scripted week finds nothing and
    // gives an empty list.
    std::map<QDate, std::vector<TeacherLesson>> weeks;
    std::map<int, std::vector<TeacherLesson>> exams;
    std::vector<TeacherCourse> courses{{12, QStringLiteral("Алгоритмы"), QStringLiteral("ALG")}};
    std::vector<TeacherCalendarEvent> events;
    std::map<qint64, std::vector<TeachingAssignment>> assignments;
    // Keyed by the full read name, such as "week:2025-03-03". An entry is not used up, so the read
    // fails again on every repeat until the entry is removed.
    std::map<QString, TeacherFailure> failures;
    std::set<QString> unsupported; // Moodle functions
    std::map<QString, Gate> gates;  // a read waits at its gate
    Gate assignmentGate;           // every assignment read waits here
    QStringList calls;
};

class AgendaRepository final : public TeacherRepository {
public:
    explicit AgendaRepository(std::shared_ptr<AgendaScript> script)
        : m_script(std::move(script))
    {
    }

    QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> login(QString, QString) override
    {
        return refused<std::vector<TeacherProfile>>();
    }
    QString displayName() const override { return QStringLiteral("Сергей Петров"); }
    bool isDemo() const override { return false; }
    bool moodleConnected() const override { return true; }
    std::optional<QString> moodleNotice() const override { return std::nullopt; }
    bool supports(const QString &function) const override { return !m_script->unsupported.count(function); }
    // The return type is a reference, which cannot carry a failed result, so a call throws.
    AttendanceApi &attendance() override { throw std::logic_error("no attendance in the agenda"); }
    void dispose() override {}

    QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> courses() override
    {
        return answer(m_script, QStringLiteral("courses"), m_script->courses);
    }
    QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> contents(qint64) override
    {
        return refused<std::vector<TeacherCourseSection>>();
    }
    QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> participants(qint64, qint64) override
    {
        return refused<std::vector<CourseParticipant>>();
    }
    QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> assignments(qint64 courseId) override
    {
        return assignmentAnswer(m_script, courseId);
    }
    QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> submissions(qint64) override
    {
        return refused<std::vector<TeachingSubmission>>();
    }
    QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> quizzes(qint64) override
    {
        return refused<std::vector<TeacherQuiz>>();
    }
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> timetable(qint64, QDate weekStart) override
    {
        const auto week = m_script->weeks.find(weekStart);
        // A week missing from the script is a successful empty answer, not a failure; to make it
        // fail, its name must be in failures.
        return answer(m_script, QStringLiteral("week:") + weekStart.toString(Qt::ISODate),
                      week == m_script->weeks.end() ? std::vector<TeacherLesson>{} : week->second);
    }
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> exams(qint64, int studyYear) override
    {
        const auto year = m_script->exams.find(studyYear);
        return answer(m_script, QStringLiteral("exams:%1").arg(studyYear),
                      year == m_script->exams.end() ? std::vector<TeacherLesson>{} : year->second);
    }
    QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>> calendarEvents(std::vector<qint64>, DateTime from,
                                                                                 DateTime) override
    {
        // The name takes the calendar fields of from as they stand, with no conversion to Moscow
        // time. The course ids and the end of the range are ignored, so every week gets the same
        // events.
        const QDate week(from.year(), from.month(), from.day());
        return answer(m_script, QStringLiteral("calendar:") + week.toString(Qt::ISODate), m_script->events);
    }
    QCoro::Task<TeacherResult<TeacherGradeContext>> gradingContext(TeacherGradeTarget, bool) override
    {
        return refused<TeacherGradeContext>();
    }
    QCoro::Task<TeacherResult<Json>> moodleRead(QString, MoodleParams) override { return refused<Json>(); }
    QCoro::Task<TeacherResult<Json>> moodleWrite(QString, MoodleParams) override { return refused<Json>(); }
    QCoro::Task<TeacherResult<std::monostate>> saveGrade(TeacherGradeCommand) override
    {
        return refused<std::monostate>();
    }

private:
    // Returns the refusal as a failed result and does not throw, so callers meet it on their
    // ordinary error path.
    template <typename T>
    static QCoro::Task<TeacherResult<T>> refused()
    {
        co_return TeacherResult<T>::fail(TeacherFailure::unsupported(QStringLiteral("not in the agenda")));
    }
    // The value is copied from the script before the gate, but the failure is looked up after it.
    // While a read is held, a change to its week has no effect on the answer, whereas a failure
    // added under its name does.
    template <typename T>
    static QCoro::Task<TeacherResult<T>> answer(std::shared_ptr<AgendaScript> script, QString read, T value)
    {
        // Recorded before any wait, so a test can see that a read has begun while it is still
        // held.
        script->calls << read;
        if (const auto gate = script->gates.find(read); gate != script->gates.end()) {
            QCoro::Task<> passing = gate->second.pass();
            co_await std::move(passing);
        }
        if (const auto failure = script->failures.find(read); failure != script->failures.end())
            co_return TeacherResult<T>::fail(failure->second);
        co_return TeacherResult<T>::ok(std::move(value));
    }
    // Here the gate comes before the name is recorded: a read held at assignmentGate does not yet
    // appear in calls. Once through, it can still be held by a gate named for its course, such as
    // "assignments:12".
    static QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> assignmentAnswer(
        std::shared_ptr<AgendaScript> script, qint64 courseId)
    {
        QCoro::Task<> passing = script->assignmentGate.pass();
        co_await std::move(passing);
        // Looked up after the first gate, so assignments scripted during that wait are still seen.
        const auto listed = script->assignments.find(courseId);
        QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> answering =
            answer(script, QStringLiteral("assignments:%1").arg(courseId),
                   listed == script->assignments.end() ? std::vector<TeachingAssignment>{} : listed->second);
        TeacherResult<std::vector<TeachingAssignment>> result = co_await std::move(answering);
        co_return result;
    }

    std::shared_ptr<AgendaScript> m_script;
};

// The members are filled by position, so the order here must follow the order in which
// TeacherLesson declares them.
inline TeacherLesson lesson(QString title, DateTime date, QString time, QString room = QStringLiteral("305"),
                     QString kind = QStringLiteral("Лекция"), QString category = {})
{
    return TeacherLesson{std::move(title), date, std::move(time), std::move(room), std::move(kind), std::move(category)};
}

// An instant given by its Moscow wall clock.
inline DateTime moscow(int year, int month, int day, int hour, int minute)
{
    // The offset is fixed at three hours, which fits Moscow dates from the end of October 2014 on.
    // 00:30 on 3 March 2025 becomes 21:30 UTC on 2 March, so the day can change too.
    return DateTime::utc(year, month, day, hour, minute).subtract(hours(3));
}

} // namespace kelmor::teacher::test
