/*
 * Turns a JSON user object from a Moodle reply into a MoodleUser, with a substitute for a user
 * known only by id and a plain-text form of the HTML description. One reader goes through the
 * fields and is asked about errors once, after the last read.
 */
#include "features/elearning/people/moodle_user.h"

#include "core/json/json_reader.h"
#include "core/network/models/model_reading.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <QRegularExpression>

namespace kelmor {

using json::JsonReader;
using json::KeyMatch;
using model_reading::errorOf;

ModelResult<MoodleUser> MoodleUser::fromJson(const Json &object)
{
    JsonReader r(object, KeyMatch::Exact);
    MoodleUser user;
    user.id = r.optInt("id").value_or(0);
    // With neither name present, the struct's default "Unknown" stays.
    if (std::optional<QString> name = r.optString("fullname"))
        user.fullname = *name;
    else if (std::optional<QString> login = r.optString("username"))
        user.fullname = *login;
    user.email = r.optString("email");
    user.department = r.optString("department");
    user.description = r.optString("description");
    user.profileimageurl = r.optString("profileimageurl");
    if (!user.profileimageurl)
        user.profileimageurl = r.optString("profileimageurlsmall");
    user.isonline = r.optBool("isonline").value_or(false);
    // Fetched raw, not through a typed read, so an odd value here leaves the field empty and does
    // not fail the user.
    if (const Json *lastaccess = r.find("lastaccess"))
        user.lastaccess = moodle_values::wholeNumber(*lastaccess);
    // One field of a wrong type is enough to reject the whole user.
    if (!r.ok())
        return ModelResult<MoodleUser>::fail(errorOf(r));
    return ModelResult<MoodleUser>::ok(std::move(user));
}

MoodleUser MoodleUser::placeholder(qint64 id)
{
    MoodleUser user;
    user.id = id;
    user.fullname = QStringLiteral("Пользователь ID: ") + QString::number(id);
    return user;
}

QString MoodleUser::cleanDescription() const
{
    if (!description || description->isEmpty())
        return {};
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    return moodle_values::replaceHtmlEntities(*description).remove(tag).trimmed();
}

} // namespace kelmor
