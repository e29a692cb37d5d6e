// What the Moodle client's people read from replies: the users of a search and whether a
// list of roles makes a teacher.

#include "features/elearning/people/people_api.h"

#include "core/json/json_reader.h"
#include "features/elearning/people/moodle_user_search.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <set>

namespace kelmor {

// Collects users until the end of the lists or the first element that MoodleUser::fromJson
// rejects, which fails the whole reply. A list that is missing or no array is skipped, so a reply
// with none of them gives a successful empty result.
MoodleResult<QList<MoodleUser>> MoodleUserSearchService::usersOf(const Json &reply)
{
    using R = MoodleResult<QList<MoodleUser>>;
    QList<MoodleUser> users;
    std::set<qint64> seen;
    for (const char *list : {"contacts", "noncontacts", "data"}) {
        const Json *elements = json::member(reply, list);
        if (!elements || !elements->is_array())
            continue;
        for (const Json &element : *elements) {
            if (!element.is_object())
                continue;
            ModelResult<MoodleUser> user = MoodleUser::fromJson(element);
            if (user.isError())
                return R::fail(MoodleFailure::fromModelError(user.error()));
            // A user without an id reads as id 0, so of several such users only the first is kept.
            if (seen.insert(user.value().id).second)
                users.append(user.value());
        }
    }
    return R::ok(users);
}

bool PeopleApi::isTeacherRoleList(const Json &roles)
{
    if (!roles.is_array())
        return false;
    // A missing or null member becomes empty text, which matches neither word below.
    const auto lowered = [](const Json &role, const char *key) {
        const Json *value = json::member(role, key);
        if (!value || value->is_null())
            return QString();
        return moodle_values::textForm(*value).toLower();
    };
    for (const Json &role : roles) {
        if (!role.is_object())
            continue;
        // Lowercasing comes first, so a shortname "EditingTeacher" is compared as "editingteacher"
        // and counts.
        if (lowered(role, "shortname").contains(u"teacher") || lowered(role, "name").contains(u"преподав"))
            return true;
    }
    return false;
}

} // namespace kelmor
