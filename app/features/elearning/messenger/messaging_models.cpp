/*
 * Converts the messenger's values between JSON and structs. Messages, members and conversations
 * are read through a JsonReader that records failures, so their readers fetch several members
 * first and check for an error afterwards; a failure in a nested member or message fails the whole
 * conversation. Contact requests take another path: they pick the first present value among
 * several alternatives and cannot fail, so a missing user id shows up as 0 and is left to the
 * caller to filter.
 */
#include "features/elearning/messenger/messaging_models.h"

#include "core/json/json_reader.h"
#include "core/network/models/model_reading.h"
#include "features/elearning/messenger/message_text.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

namespace kelmor {

using json::JsonReader;
using json::KeyMatch;
using model_reading::errorOf;

namespace {

// Reads an array member into a list of T. An absent array gives an empty list, while a single
// element that T::fromJson refuses fails the whole list.
template <typename T>
ModelResult<QList<T>> readObjectList(JsonReader &reader, const char *key)
{
    const Json *list = reader.optArray(key);
    // The reader's state is tested before the pointer, so that a failed read is reported and not
    // taken for an absent list.
    if (!reader.ok())
        return ModelResult<QList<T>>::fail(errorOf(reader));
    if (!list)
        return ModelResult<QList<T>>::ok({});
    auto items = model_reading::readItems<T>(*list, QString::fromLatin1(key), [](const Json &e) { return T::fromJson(e); });
    if (!items)
        return ModelResult<QList<T>>::fail(items.error());
    return ModelResult<QList<T>>::ok(QList<T>(items.value().begin(), items.value().end()));
}

} // namespace

qint64 messagingInt(const Json &value)
{
    // Numbers are tried first, text second: 3.9 gives 3, "12" gives 12, and "abc" gives 0. Callers
    // therefore cannot tell a real 0 from an unreadable value.
    if (const std::optional<qint64> number = moodle_values::truncatedInteger(value))
        return *number;
    return moodle_values::parsedInteger(value).value_or(0);
}

// --- Message ----------------------------------------------------------------------------

ModelResult<Message> Message::fromJson(const Json &object)
{
    JsonReader r(object, KeyMatch::Exact);
    Message m;
    m.id = r.requireInt("id");
    m.userIdFrom = r.requireInt("useridfrom");
    m.text = r.requireString("text");
    m.timeCreated = r.requireInt("timecreated");
    // This one test covers the four reads above, so none of their values may be used before it.
    if (!r.ok())
        return ModelResult<Message>::fail(errorOf(r));
    return ModelResult<Message>::ok(std::move(m));
}

Json Message::toJson() const
{
    return Json{{"id", id}, {"useridfrom", userIdFrom}, {"text", json::toStd(text)}, {"timecreated", timeCreated}};
}

QString Message::cleanText() const
{
    return messageCleanText(text);
}

// --- ConversationMember -----------------------------------------------------------------

ModelResult<ConversationMember> ConversationMember::fromJson(const Json &object)
{
    JsonReader r(object, KeyMatch::Exact);
    ConversationMember m;
    // The defaults also fill in when a read fails; the ok() test below is what separates a wrong
    // kind of value from an absent one.
    m.id = r.optInt("id").value_or(0);
    m.fullName = r.optString("fullname").value_or(QStringLiteral("Unknown"));
    m.profileImageUrl = r.optString("profileimageurl").value_or(QString());
    m.isOnline = r.optBool("isonline").value_or(false);
    m.isBlocked = r.optBool("isblocked").value_or(false);
    if (!r.ok())
        return ModelResult<ConversationMember>::fail(errorOf(r));
    return ModelResult<ConversationMember>::ok(std::move(m));
}

Json ConversationMember::toJson() const
{
    return Json{{"id", id},
                {"fullname", json::toStd(fullName)},
                {"profileimageurl", json::toStd(profileImageUrl)},
                {"isonline", isOnline},
                {"isblocked", isBlocked}};
}

// --- Conversation -----------------------------------------------------------------------

ModelResult<Conversation> Conversation::fromJson(const Json &object)
{
    JsonReader r(object, KeyMatch::Exact);
    Conversation c;
    c.id = r.optInt("id").value_or(0);
    c.unreadCount = r.optInt("unreadcount").value_or(0);
    c.isRead = r.optBool("isread").value_or(true);
    // The three reads above have no check of their own: readObjectList tests the same reader and
    // returns any error recorded there.
    auto members = readObjectList<ConversationMember>(r, "members");
    if (!members)
        return ModelResult<Conversation>::fail(members.error());
    auto messages = readObjectList<Message>(r, "messages");
    if (!messages)
        return ModelResult<Conversation>::fail(messages.error());
    c.members = std::move(members).value();
    c.messages = std::move(messages).value();
    return ModelResult<Conversation>::ok(std::move(c));
}

std::optional<Message> Conversation::lastMessage() const
{
    if (messages.isEmpty())
        return std::nullopt;
    return messages.last();
}

// For members 7 and 9 and current user 7 this gives 9. When 7 is the only member, the loop finds
// nobody and the fallback returns 7 itself. Without a current user the first member is taken at
// once.
std::optional<ConversationMember> Conversation::getOtherMember(std::optional<qint64> currentUserId) const
{
    for (const ConversationMember &member : members) {
        if (!currentUserId || member.id != *currentUserId)
            return member;
    }
    if (members.isEmpty())
        return std::nullopt;
    return members.first();
}

// --- ContactRequest ---------------------------------------------------------------------

ContactRequest ContactRequest::fromJson(const Json &object)
{
    // Stands in for a missing or non-object "user", so the lookups below need no null test; the
    // reference stays valid because the object is static.
    static const Json empty = Json::object();
    const Json *nested = json::present(object, "user");
    const Json &user = nested && nested->is_object() ? *nested : empty;

    ContactRequest request;
    // Presence decides, not readability: a "userid" of "abc" gives 0 and "id" is not tried after
    // it.
    for (const Json *id : {json::present(object, "userid"), json::present(object, "id"), json::present(user, "id")}) {
        if (id) {
            request.userId = messagingInt(*id);
            break;
        }
    }
    if (const Json *name = json::present(object, "fullname"))
        request.fullName = moodle_values::textForm(*name);
    else if (const Json *userName = json::present(user, "fullname"))
        request.fullName = moodle_values::textForm(*userName);
    // When none of the four is present, the address stays unset rather than becoming an empty
    // text.
    for (const Json *picture : {json::present(object, "profileimageurl"), json::present(object, "profileimageurlsmall"),
                                json::present(user, "profileimageurl"), json::present(user, "profileimageurlsmall")}) {
        if (picture) {
            request.profileImageUrl = moodle_values::textForm(*picture);
            break;
        }
    }
    return request;
}

} // namespace kelmor
