#pragma once

// The courses' calls of the Moodle client: the student's course lists, the course
// chest's hiding and a course's contents (defined in elearning_course_catalog.cpp).

#include "core/async/shared_task.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/courses/moodle_course_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// Reached as client.roomApi<CourseApi>(); it lives as long as its client.
class CourseApi {
public:
    explicit CourseApi(ElearningApiClient &client);

    // Every course of one classification ("inprogress", "all", "hidden",
    // "allincludinghidden"), read in pages of 100; simultaneous callers of one
    // classification, session and client generation share one read. Cached under
    // "catalog_<classification>".
    QCoro::Task<MoodleResult<QList<Course>>> getEnrolledCourses(QString classification = QStringLiteral("inprogress"));
    // Every course of the student, hidden ones marked, with teacher contacts wherever they
    // can be found. Cached under "catalog_library".
    QCoro::Task<MoodleResult<QList<Course>>> getCompleteCourseCatalog();
    // The courses of the cached "catalog_inprogress", or nothing when there is none.
    QCoro::Task<MoodleResult<std::optional<QList<Course>>>> getCachedCourses();
    // Hides or shows a course on the student's Moodle dashboard.
    QCoro::Task<MoodleResult<Unit>> setCourseHidden(qint64 courseId, bool hidden);
    QCoro::Task<MoodleResult<QList<CourseSection>>> getCourseContents(qint64 courseId);

private:
    QCoro::Task<MoodleResult<QList<Course>>> fetchEnrolledCourses(QString classification);

    ElearningApiClient &m_client;
    async::InFlight<QString, MoodleResult<QList<Course>>> m_enrolledCourseRequests;
};

} // namespace kelmor
