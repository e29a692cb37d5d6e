#pragma once

// The demonstration backend of the teacher side: the whole TeacherRepository on canned data
// held in memory (three courses, six students, lessons and an exam, submissions to grade,
// rubric and guide criteria, a forum) and a simulated attendance service behind the two
// attendance clients. No network, no secure storage, no files: everything it holds lives
// as long as the object. The canned times come from the scheduler's clock.

#include "core/attendance/attendance_api.h"
#include "core/config/service_endpoints.h"
#include "teacher_app/data/teacher_repository.h"
#include "teacher_app/data/teacher_urls.h"

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <vector>

namespace kelmor {
class Scheduler;
}

namespace kelmor::teacher {

class DemoAttendanceServer;

class DemoTeacherRepository final : public TeacherRepository {
public:
    struct Dependencies {
        std::shared_ptr<Scheduler> scheduler; // its clock is "now" of every canned time
        ServiceEndpoints endpoints;           // the Moodle site of the demo file's address
    };

    explicit DemoTeacherRepository(Dependencies dependencies);
    ~DemoTeacherRepository() override;
    DemoTeacherRepository(const DemoTeacherRepository &) = delete;
    DemoTeacherRepository &operator=(const DemoTeacherRepository &) = delete;

    // One profile (person 1, "demo.teacher"); the credentials are not checked.
    QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> login(QString login, QString password) override;
    QString displayName() const override;
    bool isDemo() const override { return true; }
    bool moodleConnected() const override { return true; }
    std::optional<QString> moodleNotice() const override { return std::nullopt; }
    bool supports(const QString &) const override { return true; }
    // The teacher's attendance client over the simulated service.
    AttendanceApi &attendance() override;
    // The demo student's attendance client over the same service: check-in, one session and
    // the own history only.
    AttendanceApi &studentAttendance();
    // Grading fails with "Репозиторий закрыт." afterwards and the attendance sessions are
    // gone; every other read keeps answering.
    void dispose() override;

    QCoro::Task<TeacherResult<std::vector<TeacherCourse>>> courses() override;
    QCoro::Task<TeacherResult<std::vector<TeacherCourseSection>>> contents(qint64 courseId) override;
    // groupId 0: all six; 1: ids 101 to 103; any other: 104 to 106.
    QCoro::Task<TeacherResult<std::vector<CourseParticipant>>> participants(qint64 courseId,
                                                                            qint64 groupId = 0) override;
    // A points assignment (course × 10) and a scale assignment (course × 10 + 1), due two
    // and six days from now.
    QCoro::Task<TeacherResult<std::vector<TeachingAssignment>>> assignments(qint64 courseId) override;
    QCoro::Task<TeacherResult<std::vector<TeachingSubmission>>> submissions(qint64 assignmentId) override;
    QCoro::Task<TeacherResult<std::vector<TeacherQuiz>>> quizzes(qint64 courseId) override;
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> timetable(qint64 personId, QDate weekStart) override;
    QCoro::Task<TeacherResult<std::vector<TeacherLesson>>> exams(qint64 personId, int studyYear) override;
    // A deadline and a quiz closing of the smallest course id, on the window's second and
    // fourth dates, as far as the window reaches.
    QCoro::Task<TeacherResult<std::vector<TeacherCalendarEvent>>> calendarEvents(std::vector<qint64> courseIds,
                                                                                 DateTime from, DateTime until) override;
    QCoro::Task<TeacherResult<TeacherGradeContext>> gradingContext(TeacherGradeTarget target,
                                                                   bool requireFresh = false) override;
    QCoro::Task<TeacherResult<std::monostate>> saveGrade(TeacherGradeCommand command) override;
    // A marking guide for the first assignment of course 22, a rubric for that of course 23,
    // simple grading for every other canned assignment.
    QCoro::Task<TeacherResult<TeacherGradingDefinition>> gradingDefinition(TeachingAssignment assignment) override;
    // Groups, the course forum (seeded once per course) and its discussions and posts.
    QCoro::Task<TeacherResult<Json>> moodleRead(QString function, MoodleParams params) override;
    // A new discussion or a reply.
    QCoro::Task<TeacherResult<Json>> moodleWrite(QString function, MoodleParams params) override;

private:
    DateTime now() const;
    std::vector<TeachingAssignment> cannedAssignments(qint64 courseId) const;
    std::vector<TeachingSubmission> cannedSubmissions(qint64 assignmentId) const;
    QString reviewStatus(qint64 assignmentId, qint64 userId, qint64 attempt, const QString &fallback) const;
    TeacherResult<TeacherGradeContext> context(const TeacherGradeTarget &target) const;
    void seedForum(qint64 forumId);
    TeacherResult<Json> read(const QString &function, const MoodleParams &params);
    TeacherResult<Json> write(const QString &function, const MoodleParams &params);

    Dependencies m_deps;
    TeacherMoodleSite m_site;
    bool m_disposed = false;
    std::map<QString, TeacherGradeCommand> m_grades;
    std::map<QString, qint64> m_gradeRevisions;
    std::vector<Json> m_discussions;
    // Posts of each discussion, oldest first, in the order the discussions were made.
    std::vector<std::pair<qint64, std::vector<Json>>> m_posts;
    qint64 m_nextPostId = 700;
    qint64 m_nextDiscussionId = 900;
    std::shared_ptr<DemoAttendanceServer> m_server;
    std::unique_ptr<AttendanceApi> m_attendance;
    std::unique_ptr<AttendanceApi> m_studentAttendance;
};

} // namespace kelmor::teacher
