/*
 * Judges the replies of the forum calls and turns their raw arrays into models. The checks look
 * for warnings, a true status or a usable id and answer with a validation or contract failure. The
 * two parse methods share one template, which leaves the fields to each model's fromJson.
 */
#include "features/elearning/forums/moodle_forum_api.h"

#include "core/json/json_reader.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

namespace kelmor {

namespace {

const QString kRejected = QStringLiteral("Moodle отклонил операцию.");

// T needs a static fromJson and an `id` member. A value that is not an array gives an empty list,
// while one object that fails to read fails the whole list.
template <typename T>
ModelResult<QList<T>> parseList(const Json &raw)
{
    QList<T> items;
    if (!raw.is_array())
        return ModelResult<QList<T>>::ok(items);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (!raw[i].is_object())
            continue;
        ModelResult<T> item = T::fromJson(raw[i]);
        if (item.isError())
            return ModelResult<QList<T>>::fail(item.error().within(u'[' + QString::number(i) + u']'));
        // The models read a missing id as 0, so this drops entries that cannot be addressed: ids
        // 7, none, 9 leave two items.
        if (item.value().id > 0)
            items.append(item.value());
    }
    return ModelResult<QList<T>>::ok(items);
}

} // namespace

MoodleResult<Unit> MoodleForumApi::throwFirstWarning(const Json &reply)
{
    const Json *warnings = json::member(reply, "warnings");
    if (!warnings || !warnings->is_array() || warnings->empty())
        return MoodleResult<Unit>::ok({});
    // Only the first warning is read, and json::member can hand back a JSON null, hence the
    // separate null test.
    const Json *message = json::member(warnings->front(), "message");
    if (message && !message->is_null())
        return MoodleResult<Unit>::fail(ApiFailure(ApiFailureKind::validation, moodle_values::textForm(*message)));
    return MoodleResult<Unit>::fail(ApiFailure(ApiFailureKind::validation, kRejected));
}

MoodleResult<Unit> MoodleForumApi::requireSuccessfulStatus(const Json &reply, const QString &message)
{
    // Warnings go first so that Moodle's own text is reported rather than the caller's general
    // `message`.
    MoodleResult<Unit> warned = throwFirstWarning(reply);
    if (warned.isError())
        return warned;
    const Json *status = json::member(reply, "status");
    // is_boolean() guards get<bool>, which throws on another type; a status of 1 is refused.
    if (!status || !status->is_boolean() || !status->get<bool>())
        return MoodleResult<Unit>::fail(ApiFailure(ApiFailureKind::contract, message));
    return MoodleResult<Unit>::ok({});
}

MoodleResult<qint64> MoodleForumApi::requirePositiveId(const Json &value, const QString &message)
{
    qint64 id = 0;
    // The cut comes before the range test: 12.7 gives 12, but 0.9 gives 0 and fails.
    if (value.is_number())
        id = moodle_values::truncatedInteger(value).value_or(0);
    else if (!value.is_null())
        id = moodle_values::parsedInteger(value).value_or(0);
    if (id > 0)
        return MoodleResult<qint64>::ok(id);
    return MoodleResult<qint64>::fail(ApiFailure(ApiFailureKind::contract, message));
}

ModelResult<QList<ForumDiscussion>> MoodleForumApi::parseDiscussions(const Json &raw)
{
    return parseList<ForumDiscussion>(raw);
}

ModelResult<QList<ForumPost>> MoodleForumApi::parsePosts(const Json &raw)
{
    return parseList<ForumPost>(raw);
}

} // namespace kelmor
