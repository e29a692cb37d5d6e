#pragma once

// The people's calls of the Moodle client: user search, profiles and the teachers of a
// course (defined in elearning_people.cpp; what they read from replies in
// people_reading.cpp).

#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/people/moodle_user.h"

#include <QCoro/QCoroTask>
#include <QList>

#include <optional>

namespace kelmor {

// Reached as client.roomApi<PeopleApi>(); it lives as long as its client.
class PeopleApi {
public:
    explicit PeopleApi(ElearningApiClient &client);

    // Users for a search text: a number or a pasted "id=<n>" address looks that user up
    // directly; otherwise the first word is searched and, with more words, only users whose
    // full name holds every word are kept. Blank text gives an empty list at once.
    QCoro::Task<MoodleResult<QList<MoodleUser>>> searchUsers(QString query);
    // One user's profile, remembered in "recent_users"; nothing when the site knows no such
    // user. Offline failures fall back to the remembered profile, denials forget it.
    QCoro::Task<MoodleResult<std::optional<MoodleUser>>> getUserProfile(qint64 userId);
    // The teachers of a course, remembered in "course_teachers"; offline failures fall back
    // to the remembered list, every other failure gives an empty list.
    QCoro::Task<MoodleResult<QList<MoodleUser>>> getCourseTeachers(qint64 courseId);
    // Whether a user's "roles" hold a teacher's role.
    static bool isTeacherRoleList(const Json &roles);

private:
    ElearningApiClient &m_client;
};

} // namespace kelmor
