#pragma once

// The one interface through which the teacher screens and services read and write teacher
// data, with the helpers every implementation shares.

#include "core/json/json.h"
#include "core/time/date_time.h"
#include "teacher_app/data/teacher_failure.h"
#include "teacher_app/data/teacher_grading.h"
#include "teacher_app/data/teacher_grading_definition.h"
#include "teacher_app/data/teacher_records.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QMap>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace kelmor {
class AttendanceApi;
}

namespace kelmor::teacher {

// Parameters of a generic Moodle call in Moodle's flattened form ("courseids[0]" = "12").
using MoodleParams = QMap<QString, QString>;

// Implemented by the live, offline and demo repositories. Every read and write is a
// coroutine; a failed network or Moodle call fails with an ApiFailure whose kind decides
// whether the offline repository serves its saved copy.
class TeacherRepository {
public:
    virtual ~TeacherRepository() = default;

    // Signs the account in; the offline repository refuses ("Use the entry screen").
    virtual QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> login(QString login, QString password) = 0;
    virtual QString displayName() const = 0;
    virtual bool isDemo() const = 0;
    virtual bool moodleConnected() const = 0;
    virtual std::optional<QString> moodleNotice() const = 0;
    // The connected Moodle site offers `function` (the demo answers true for all).
    virtual bool supports(const QString &function) const = 0;
    // The Moodle user the Moodle calls are made as; none when not known (the demo).
    virtual std::optional<qint64> moodleUserId() const { return std::nullopt; }
    // The attendance web-service client, created on first use and kept.
    virtual AttendanceApi &attendance() = 0;
    virtual void dispose() = 0;

    virtual QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> courses() = 0;
    virtual QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> contents(qint64 courseId) = 0;
    // groupId 0 means the whole course.
    virtual QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> participants(qint64 courseId, qint64 groupId = 0) = 0;
    virtual QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> assignments(qint64 courseId) = 0;
    virtual QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> submissions(qint64 assignmentId) = 0;
    virtual QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> quizzes(qint64 courseId) = 0;
    // The seven days from weekStart, sorted.
    virtual QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> timetable(qint64 personId, QDate weekStart) = 0;
    virtual QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> exams(qint64 personId, int studyYear) = 0;
    // Events within the Moscow dates from `from` up to the day before `until`; the
    // arguments pass calendarCacheKey first; no ids give an empty list without a call.
    virtual QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>> calendarEvents(std::vector<qint64> courseIds,
                                                                                         DateTime from, DateTime until) = 0;
    // With requireFresh the saved copy is never served.
    virtual QCoro::Task<TeacherResult<TeacherGradeContext>> gradingContext(TeacherGradeTarget target,
                                                                           bool requireFresh = false) = 0;
    // One of the communication reads (communicationSnapshot); any other name is refused.
    virtual QCoro::Task<TeacherResult<Json>> moodleRead(QString function, MoodleParams params) = 0;
    // "mod_forum_add_discussion" or "mod_forum_add_discussion_post"; any other is refused.
    virtual QCoro::Task<TeacherResult<Json>> moodleWrite(QString function, MoodleParams params) = 0;
    // Saves only when the command's fingerprint still matches a fresh context.
    virtual QCoro::Task<TeacherResult<std::monostate>> saveGrade(TeacherGradeCommand command) = 0;
    // How the assignment is graded (rubric, marking guide, simple …). A backend without
    // Moodle grading refuses with an unsupported error.
    virtual QCoro::Task<TeacherResult<TeacherGradingDefinition>> gradingDefinition(TeachingAssignment assignment);

    // 00:00 Moscow time (UTC+3 all year) of the calendar date `date` holds, whatever its
    // time of day.
    static DateTime calendarBoundary(const DateTime &date);
    // Ascending without duplicates; an id below 1 is an argument error.
    static TeacherResult<std::vector<qint64>> calendarCourseIds(const std::vector<qint64> &ids);
    // "calendar:<ids>:<from seconds>:<until seconds>" of a window of one to seven dates.
    static TeacherResult<QString> calendarCacheKey(const std::vector<qint64> &ids, const DateTime &from,
                                                   const DateTime &until);
    // Only the fields the screens use of a communication read's answer, the same online
    // and offline.
    static TeacherResult<Json> communicationSnapshot(const QString &function, const Json &result);

    // The reads moodleRead and the writes moodleWrite accept.
    static const QStringList &communicationReads();
    static const QStringList &communicationWrites();

    // Keeps `companion` alive exactly as long as this repository object: what belongs to
    // one repository, such as a demo repository's grade-draft store, goes with it.
    void keepWhileAlive(std::shared_ptr<void> companion) { m_companions.push_back(std::move(companion)); }

private:
    std::vector<std::shared_ptr<void>> m_companions;
};

} // namespace kelmor::teacher
