/*
 * Lenient readers for Moodle replies, in which one setting may arrive as a number, a boolean or a
 * text. Absent members become a JSON null through member(), which the value readers turn into 0,
 * false or an empty text, so callers need no check of their own. The warning and failure helpers
 * are built on the same lookup.
 */
#include "features/elearning/client/activity_replies.h"

#include "core/json/json_reader.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

namespace kelmor::activity_replies {

qint64 integer(const Json &value)
{
    if (value.is_number())
        return moodle_values::truncatedInteger(value).value_or(0);
    if (value.is_null())
        return 0;
    return moodle_values::parsedInteger(value).value_or(0);
}

bool flag(const Json &value)
{
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number())
        return value.get<double>() == 1.0;
    return moodle_values::textForm(value) == u"1";
}

QString text(const Json &value)
{
    return value.is_null() ? QString() : moodle_values::textForm(value);
}

const Json &member(const Json &object, const char *name)
{
    // One null shared by all calls, so the returned reference stays valid when nothing is found. A
    // found member is a reference into `object` and lives only as long as that does.
    static const Json null;
    const Json *found = json::member(object, name);
    return found ? *found : null;
}

std::optional<ApiFailure> firstWarning(const Json &reply)
{
    const Json &warnings = member(reply, "warnings");
    if (!warnings.is_array() || warnings.empty())
        return std::nullopt;
    const Json &message = member(warnings.front(), "message");
    if (!message.is_null())
        return validation(moodle_values::textForm(message));
    return validation(QStringLiteral("Moodle отклонил операцию."));
}

std::optional<MoodleFailure> firstFailure(std::initializer_list<const MoodleResult<Json> *> replies)
{
    for (const MoodleResult<Json> *reply : replies) {
        if (reply->isError())
            return reply->error();
    }
    // A second pass, so that a failed call wins over a warning in an earlier reply. It also makes
    // value() valid here, since the first pass has shown that no reply is an error.
    for (const MoodleResult<Json> *reply : replies) {
        if (std::optional<ApiFailure> warning = firstWarning(reply->value()))
            return MoodleFailure(*warning);
    }
    return std::nullopt;
}

const Json *objectWithId(const Json &list, qint64 id)
{
    if (!list.is_array())
        return nullptr;
    for (const Json &candidate : list) {
        // The id is read leniently, so "7" matches 7. An object without an id reads as 0 and would
        // match a search for 0.
        if (candidate.is_object() && integer(member(candidate, "id")) == id)
            return &candidate;
    }
    return nullptr;
}

ApiFailure contract(QString message)
{
    return ApiFailure(ApiFailureKind::contract, std::move(message));
}

ApiFailure validation(QString message)
{
    return ApiFailure(ApiFailureKind::validation, std::move(message));
}

} // namespace kelmor::activity_replies
