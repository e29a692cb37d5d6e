#pragma once

// What the portal shows of the other rooms' Moodle data: reads that those rooms' API
// objects make, handed in by the composition (installSectionLinks), since the portal
// names no other room's API. By default each read finds nothing.

#include "core/state/provider_container.h"
#include "features/elearning/client/moodle_failure.h"
#include "features/elearning/courses/moodle_course_models.h"
#include "features/elearning/grades/moodle_grade_item.h"
#include "features/elearning/people/moodle_user.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <functional>
#include <optional>

namespace kelmor {

class ElearningApiClient;

struct PortalMoodleReads {
    // The courses of the kept course list in progress (CourseApi::getCachedCourses).
    std::function<QCoro::Task<MoodleResult<std::optional<QList<Course>>>>(ElearningApiClient &client)> cachedCourses;
    // The kept grade items of a course (GradesApi::getCachedGradeItems).
    std::function<QCoro::Task<MoodleResult<std::optional<QList<MoodleGradeItem>>>>(ElearningApiClient &client,
                                                                                   qint64 courseId)>
        cachedGradeItems;
    // One user's profile (PeopleApi::getUserProfile).
    std::function<QCoro::Task<MoodleResult<std::optional<MoodleUser>>>(ElearningApiClient &client, qint64 userId)>
        userProfile;
};
extern const state::Provider<PortalMoodleReads> portalMoodleReadsProvider;

} // namespace kelmor
