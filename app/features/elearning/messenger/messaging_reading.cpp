// The messenger's readers of Moodle replies and of its stored conversation rows.

#include "features/elearning/messenger/messaging_reading.h"

#include "core/json/json_reader.h"
#include "features/elearning/client/moodle_values.h"
#include "features/elearning/messenger/messaging_api.h"

#include <nlohmann/json.hpp>

#include <set>

namespace kelmor {

namespace messaging_failures {
QString badPageParameters() { return QStringLiteral("Некорректные параметры страницы сообщений."); }
QString noMessages() { return QStringLiteral("Moodle не вернул сообщения диалога."); }
QString noConversations() { return QStringLiteral("Moodle не вернул список диалогов."); }
QString noContactRequests() { return QStringLiteral("Moodle не вернул запросы контактов."); }
// One text for every condition isIncomplete tests, so the failure does not tell which of them was
// met.
QString incompletePage() { return QStringLiteral("Moodle вернул неполную страницу сообщений."); }
QString repeatedConversations() { return QStringLiteral("Moodle повторил страницу диалогов при пагинации."); }
QString repeatedContactRequests() { return QStringLiteral("Moodle повторил страницу запросов контактов."); }
QString sendNotConfirmed() { return QStringLiteral("Moodle не подтвердил отправку сообщения."); }
QString messageRefused() { return QStringLiteral("Moodle отклонил сообщение."); }
QString noCurrentUser() { return QStringLiteral("Moodle не вернул идентификатор текущего пользователя."); }
} // namespace messaging_failures

namespace {

// The contract kind marks replies whose shape is not the expected one, as opposed to the
// validation kind used for refused parameters and refused messages.
ApiFailure messagingContract(QString message)
{
    return ApiFailure(ApiFailureKind::contract, std::move(message));
}

// These overloads give buildPage one way to ask for the id it filters on; for a contact request
// that is the other user's id.
qint64 idOf(const Message &message) { return message.id; }
qint64 idOf(const Conversation &conversation) { return conversation.id; }
qint64 idOf(const ContactRequest &request) { return request.userId; }

// Wraps a reader that cannot fail in a ModelResult, the form buildPage expects from its `read`
// argument.
ModelResult<ContactRequest> readContactRequest(const Json &object)
{
    return ModelResult<ContactRequest>::ok(ContactRequest::fromJson(object));
}

// A page that may not be read at all: warnings, too many entries, an entry that is not
// an object, an id that is not a positive integer, an id twice; checked in this order.
bool isIncomplete(const Json &reply, const Json &list, qint64 limit)
{
    const Json *warnings = json::present(reply, "warnings");
    // Absent warnings, an empty array or a value of another kind do not count against the page.
    if (warnings && warnings->is_array() && !warnings->empty())
        return true;
    // Only too many entries are refused: 51 for a limit of 50. Fewer are normal, since that is how
    // the last page looks.
    if (qint64(list.size()) > limit)
        return true;
    std::set<qint64> seen;
    for (const Json &entry : list) {
        if (!entry.is_object())
            return true;
        const Json *id = json::present(entry, "id");
        const std::optional<qint64> value = id ? moodle_values::wholeNumber(*id) : std::nullopt;
        // The insertion comes last, so only valid ids enter the set; its `second` is false when
        // the id was already there.
        if (!value || *value <= 0 || !seen.insert(*value).second)
            return true;
    }
    return false;
}

// The kept values of a reply's list: objects only, read with `read`, positive ids only.
template <typename T, typename Read>
MoodleResult<MoodlePage<T>> buildPage(const Json &list, qint64 offset, qint64 limit, Read read)
{
    MoodlePage<T> page;
    page.limitFrom = offset;
    page.limitNum = limit;
    // Counted before any entry is skipped. For 50 entries of which 2 are dropped, items has 48 but
    // rawCount is 50, so isFull() still holds at a limit of 50 and nextOffset() does not ask for
    // known entries again.
    page.rawCount = qint64(list.size());
    for (const Json &entry : list) {
        if (!entry.is_object())
            continue;
        ModelResult<T> value = read(entry);
        // An unreadable entry fails the page as a whole; unlike the skipped ones, it is not passed
        // over.
        if (!value)
            return MoodleResult<MoodlePage<T>>::fail(MoodleFailure::fromModelError(value.error()));
        // Contact requests without a usable user id end here, since their reader gives them 0.
        // Pages that passed isIncomplete have had their ids tested already.
        if (idOf(value.value()) > 0)
            page.items.append(std::move(value).value());
    }
    return MoodleResult<MoodlePage<T>>::ok(std::move(page));
}

// A messages or conversations page: its list member, the page check, then the values.
template <typename T>
MoodleResult<MoodlePage<T>> readCheckedPage(const Json &reply, const char *member, const QString &missing,
                                            qint64 offset, qint64 limit)
{
    const Json *list = json::present(reply, member);
    // A missing list and one of another kind give the same failure, with the text the caller
    // passed for its own list. The test must come before isIncomplete, which receives the list by
    // reference.
    if (!list || !list->is_array())
        return MoodleResult<MoodlePage<T>>::fail(messagingContract(missing));
    if (isIncomplete(reply, *list, limit))
        return MoodleResult<MoodlePage<T>>::fail(messagingContract(messaging_failures::incompletePage()));
    return buildPage<T>(*list, offset, limit, [](const Json &entry) { return T::fromJson(entry); });
}

// For rows of the local store: no server reply is involved, so the failure is a plain one naming
// the row and not an ApiFailure.
MoodleFailure unreadableRow(const QString &what)
{
    return MoodleFailure::plain(QStringLiteral("FormatException"), what);
}

} // namespace

MoodleResult<MoodlePage<Message>> messaging_reading::messagesPage(const Json &reply, qint64 offset, qint64 limit)
{
    return readCheckedPage<Message>(reply, "messages", messaging_failures::noMessages(), offset, limit);
}

MoodleResult<MoodlePage<Conversation>> messaging_reading::conversationsPage(const Json &reply, qint64 offset,
                                                                           qint64 limit)
{
    return readCheckedPage<Conversation>(reply, "conversations", messaging_failures::noConversations(), offset, limit);
}

// isIncomplete is not applied here because it demands a positive "id" in every entry, while a
// contact request may carry the user's id as "userid" or inside "user". Repeated ids therefore
// pass through.
MoodleResult<MoodlePage<ContactRequest>> messaging_reading::contactRequestsPage(const Json &reply, qint64 offset,
                                                                               qint64 limit)
{
    const Json *list = json::present(reply, "requests");
    // "data" is tried only when "requests" is absent or null; a "requests" of another kind fails
    // below without a second attempt.
    if (!list)
        list = json::present(reply, "data");
    if (!list || !list->is_array())
        return MoodleResult<MoodlePage<ContactRequest>>::fail(messagingContract(messaging_failures::noContactRequests()));
    return buildPage<ContactRequest>(*list, offset, limit, &readContactRequest);
}

MoodleResult<Message> MoodleMessagingApi::readSendReply(const Json &reply, qint64 fromUserId, const QString &sentText,
                                                        const DateTime &now)
{
    using R = MoodleResult<Message>;
    const Json *data = json::present(reply, "data");
    // The order matters: front() may only be called on an array that is not empty.
    if (!data || !data->is_array() || data->empty() || !data->front().is_object())
        return R::fail(messagingContract(messaging_failures::sendNotConfirmed()));
    const Json &entry = data->front();
    const Json *msgid = json::present(entry, "msgid");
    // A missing, null or unreadable "msgid" becomes 0 and so counts as a refusal in the test
    // below.
    const qint64 id = msgid ? messagingInt(*msgid) : 0;
    const Json *error = json::present(entry, "errormessage");
    // An error message outweighs an id: a reply with "msgid" 15 and an "errormessage" still fails,
    // with the server's text. Without one, the general refusal text is used.
    if (id <= 0 || error) {
        return R::fail(ApiFailure(ApiFailureKind::validation,
                                  error ? moodle_values::textForm(*error) : messaging_failures::messageRefused()));
    }
    Message message;
    message.id = id;
    const Json *from = json::present(entry, "useridfrom");
    const qint64 sender = from ? messagingInt(*from) : 0;
    // From here on the send counts as confirmed, so gaps in the reply are filled from the request
    // instead of failing.
    message.userIdFrom = sender > 0 ? sender : fromUserId;
    const Json *text = json::present(entry, "text");
    message.text = text ? moodle_values::textForm(*text) : sentText;
    const Json *created = json::present(entry, "timecreated");
    const qint64 time = created ? messagingInt(*created) : 0;
    // The clock gives microseconds and the message stores seconds, so the fallback is divided:
    // 1700000000250000 becomes 1700000000. A time of 0 or below is treated as missing.
    message.timeCreated = time >= 1 ? time : now.microsecondsSinceEpoch() / 1'000'000;
    return R::ok(std::move(message));
}

// Rebuilds a conversation from its stored row. Empty columns fall back to 0 or an empty list, but
// a column that holds something unreadable fails the whole row.
MoodleResult<Conversation> messaging_reading::storedConversation(const OfflineConversation &row)
{
    using R = MoodleResult<Conversation>;
    Conversation conversation;
    conversation.id = row.conversationId.value_or(0);
    conversation.unreadCount = row.unreadCount.value_or(0);
    conversation.isRead = row.isRead;
    if (row.membersJson) {
        // parse gives nothing for invalid text, so that is tested before the kind of value is
        // asked for.
        const std::optional<Json> members = json::parse(*row.membersJson);
        if (!members || !members->is_array())
            return R::fail(unreadableRow(QStringLiteral("the stored members of conversation ")
                                         + QString::number(conversation.id) + QStringLiteral(" are not a JSON array")));
        for (const Json &member : *members) {
            ModelResult<ConversationMember> read = ConversationMember::fromJson(member);
            if (!read)
                return R::fail(MoodleFailure::fromModelError(read.error()));
            conversation.members.append(std::move(read).value());
        }
    }
    if (row.lastMessageJson) {
        const std::optional<Json> last = json::parse(*row.lastMessageJson);
        if (!last)
            return R::fail(unreadableRow(QStringLiteral("the stored last message of conversation ")
                                         + QString::number(conversation.id) + QStringLiteral(" is not JSON")));
        ModelResult<Message> read = Message::fromJson(*last);
        if (!read)
            return R::fail(MoodleFailure::fromModelError(read.error()));
        // The row keeps one message at most, so this list has a single element and lastMessage()
        // returns it.
        conversation.messages.append(std::move(read).value());
    }
    return R::ok(std::move(conversation));
}

// More lenient than storedConversation: text that does not parse, or an id that is missing or not
// a whole number, gives nothing instead of a failure. A caller cannot tell these cases from a row
// without a last message.
std::optional<qint64> messaging_reading::storedLastMessageId(const OfflineConversation &row)
{
    if (!row.lastMessageJson)
        return std::nullopt;
    const std::optional<Json> last = json::parse(*row.lastMessageJson);
    if (!last)
        return std::nullopt;
    const Json *id = json::present(*last, "id");
    return id ? moodle_values::wholeNumber(*id) : std::nullopt;
}

} // namespace kelmor
