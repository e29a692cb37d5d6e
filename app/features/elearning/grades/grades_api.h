#pragma once

// The grades' calls of the Moodle client: a course's grade items with their kept copy, and
// the strict read of the student's own rows (defined in elearning_grades.cpp).

#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/grades/moodle_grade_item.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <optional>

namespace kelmor {

// Reached as client.roomApi<GradesApi>(); it lives as long as its client.
class GradesApi {
public:
    explicit GradesApi(ElearningApiClient &client);

    // The student's grade items of a course, in reply order; an empty list without a
    // Moodle user (nothing is sent then). The raw items are kept under "grades_<course>"
    // for the session the call began in. Every failure comes back as an ApiFailure, a
    // stale session as a contract failure; the copy is never served from here.
    QCoro::Task<MoodleResult<QList<MoodleGradeItem>>> getGradeItems(qint64 courseId);
    // The items of the kept "grades_<course>" copy, or nothing when there is none. Throws
    // StaleSessionException without an active session.
    QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>> getCachedGradeItems(qint64 courseId);
    // The raw grade rows of `userId` in the course, accepted only when Moodle proves they
    // are that student's rows of that course (one user, no warnings, matching ids). Throws
    // StaleSessionException when `userId` is not the current Moodle user (checked before
    // anything is sent); transport failures come back as they are; nothing is cached.
    QCoro::Task<MoodleResult<QList<Json>>> getOwnGradeRows(qint64 courseId, qint64 userId);

private:
    ElearningApiClient &m_client;
};

} // namespace kelmor
