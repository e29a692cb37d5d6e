#include "features/elearning/messenger/messaging_api.h"

#include "core/json/json_reader.h"
#include "core/time/scheduler.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <set>

namespace kelmor {

namespace messaging_failures {
QString badPageParameters() { return QStringLiteral("Некорректные параметры страницы сообщений."); }
QString noMessages() { return QStringLiteral("Moodle не вернул сообщения диалога."); }
QString noConversations() { return QStringLiteral("Moodle не вернул список диалогов."); }
QString noContactRequests() { return QStringLiteral("Moodle не вернул запросы контактов."); }
QString incompletePage() { return QStringLiteral("Moodle вернул неполную страницу сообщений."); }
QString repeatedConversations() { return QStringLiteral("Moodle повторил страницу диалогов при пагинации."); }
QString repeatedContactRequests() { return QStringLiteral("Moodle повторил страницу запросов контактов."); }
QString sendNotConfirmed() { return QStringLiteral("Moodle не подтвердил отправку сообщения."); }
QString messageRefused() { return QStringLiteral("Moodle отклонил сообщение."); }
QString noCurrentUser() { return QStringLiteral("Moodle не вернул идентификатор текущего пользователя."); }
} // namespace messaging_failures

namespace {

const QString kMessagesFunction = QStringLiteral("core_message_get_conversation_messages");
const QString kConversationsFunction = QStringLiteral("core_message_get_conversations");
const QString kContactRequestsFunction = QStringLiteral("core_message_get_contact_requests");
const QString kSendFunction = QStringLiteral("core_message_send_instant_messages");

constexpr qint64 kMaxConversationLimit = 100;

ApiFailure messagingContract(QString message)
{
    return ApiFailure(ApiFailureKind::contract, std::move(message));
}

qint64 idOf(const Message &message) { return message.id; }
qint64 idOf(const Conversation &conversation) { return conversation.id; }
qint64 idOf(const ContactRequest &request) { return request.userId; }

ModelResult<ContactRequest> readContactRequest(const Json &object)
{
    return ModelResult<ContactRequest>::ok(ContactRequest::fromJson(object));
}

// A page that may not be read at all: warnings, too many entries, an entry that is not
// an object, an id that is not a positive integer, an id twice; checked in this order.
bool isIncomplete(const Json &reply, const Json &list, qint64 limit)
{
    const Json *warnings = json::present(reply, "warnings");
    if (warnings && warnings->is_array() && !warnings->empty())
        return true;
    if (qint64(list.size()) > limit)
        return true;
    std::set<qint64> seen;
    for (const Json &entry : list) {
        if (!entry.is_object())
            return true;
        const Json *id = json::present(entry, "id");
        const std::optional<qint64> value = id ? moodle_values::wholeNumber(*id) : std::nullopt;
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
    page.rawCount = qint64(list.size());
    for (const Json &entry : list) {
        if (!entry.is_object())
            continue;
        ModelResult<T> value = read(entry);
        if (!value)
            return MoodleResult<MoodlePage<T>>::fail(MoodleFailure::fromModelError(value.error()));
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
    if (!list || !list->is_array())
        return MoodleResult<MoodlePage<T>>::fail(messagingContract(missing));
    if (isIncomplete(reply, *list, limit))
        return MoodleResult<MoodlePage<T>>::fail(messagingContract(messaging_failures::incompletePage()));
    return buildPage<T>(*list, offset, limit, [](const Json &entry) { return T::fromJson(entry); });
}

DateTime systemNow()
{
    return SystemClock().now();
}

} // namespace

MoodleMessagingApi::MoodleMessagingApi(MoodleTransport transport, std::function<DateTime()> now)
    : m_transport(std::move(transport))
    , m_now(now ? std::move(now) : std::function<DateTime()>(&systemNow))
{
}

std::optional<ApiFailure> MoodleMessagingApi::checkPageParameters(qint64 offset, qint64 limit)
{
    if (offset < 0 || limit < 1 || limit > kMaxConversationLimit)
        return ApiFailure(ApiFailureKind::validation, messaging_failures::badPageParameters());
    return std::nullopt;
}

QCoro::Task<MoodleResult<MoodlePage<Message>>> MoodleMessagingApi::getMessages(qint64 currentUserId,
                                                                               qint64 conversationId, qint64 offset)
{
    using R = MoodleResult<MoodlePage<Message>>;
    if (const std::optional<ApiFailure> refused = checkPageParameters(offset))
        co_return R::fail(*refused);
    QCoro::Task<MoodleResult<Json>> asking = m_transport(kMessagesFunction,
                                                        {{QStringLiteral("currentuserid"), QString::number(currentUserId)},
                                                         {QStringLiteral("convid"), QString::number(conversationId)},
                                                         {QStringLiteral("limitfrom"), QString::number(offset)},
                                                         {QStringLiteral("limitnum"), QString::number(kPageSize)},
                                                         {QStringLiteral("newest"), QStringLiteral("1")}},
                                                        {});
    const MoodleResult<Json> reply = co_await std::move(asking);
    if (reply.isError())
        co_return R::fail(reply.error());
    co_return readCheckedPage<Message>(reply.value(), "messages", messaging_failures::noMessages(), offset, kPageSize);
}

QCoro::Task<MoodleResult<MoodlePage<Conversation>>> MoodleMessagingApi::getConversations(qint64 userId, qint64 limit,
                                                                                         qint64 offset)
{
    using R = MoodleResult<MoodlePage<Conversation>>;
    if (const std::optional<ApiFailure> refused = checkPageParameters(offset, limit))
        co_return R::fail(*refused);
    QCoro::Task<MoodleResult<Json>> asking = m_transport(kConversationsFunction,
                                                        {{QStringLiteral("userid"), QString::number(userId)},
                                                         {QStringLiteral("limitfrom"), QString::number(offset)},
                                                         {QStringLiteral("limitnum"), QString::number(limit)}},
                                                        {});
    const MoodleResult<Json> reply = co_await std::move(asking);
    if (reply.isError())
        co_return R::fail(reply.error());
    co_return readCheckedPage<Conversation>(reply.value(), "conversations", messaging_failures::noConversations(),
                                            offset, limit);
}

QCoro::Task<MoodleResult<MoodlePage<ContactRequest>>> MoodleMessagingApi::getContactRequests(qint64 userId, qint64 offset)
{
    using R = MoodleResult<MoodlePage<ContactRequest>>;
    if (const std::optional<ApiFailure> refused = checkPageParameters(offset))
        co_return R::fail(*refused);
    QCoro::Task<MoodleResult<Json>> asking = m_transport(kContactRequestsFunction,
                                                        {{QStringLiteral("userid"), QString::number(userId)},
                                                         {QStringLiteral("limitfrom"), QString::number(offset)},
                                                         {QStringLiteral("limitnum"), QString::number(kPageSize)}},
                                                        {});
    const MoodleResult<Json> reply = co_await std::move(asking);
    if (reply.isError())
        co_return R::fail(reply.error());
    const Json *list = json::present(reply.value(), "requests");
    if (!list)
        list = json::present(reply.value(), "data");
    if (!list || !list->is_array())
        co_return R::fail(messagingContract(messaging_failures::noContactRequests()));
    co_return buildPage<ContactRequest>(*list, offset, kPageSize, &readContactRequest);
}

QCoro::Task<MoodleResult<Message>> MoodleMessagingApi::sendMessage(qint64 fromUserId, qint64 toUserId, QString text,
                                                                   QString clientMsgId)
{
    using R = MoodleResult<Message>;
    QCoro::Task<MoodleResult<Json>> sending = m_transport(kSendFunction,
                                                         {{QStringLiteral("messages[0][touserid]"), QString::number(toUserId)},
                                                          {QStringLiteral("messages[0][text]"), text},
                                                          {QStringLiteral("messages[0][textformat]"), QStringLiteral("0")},
                                                          {QStringLiteral("messages[0][clientmsgid]"), clientMsgId}},
                                                         {});
    const MoodleResult<Json> reply = co_await std::move(sending);
    if (reply.isError())
        co_return R::fail(reply.error());
    co_return readSendReply(reply.value(), fromUserId, text, m_now());
}

MoodleResult<Message> MoodleMessagingApi::readSendReply(const Json &reply, qint64 fromUserId, const QString &sentText,
                                                        const DateTime &now)
{
    using R = MoodleResult<Message>;
    const Json *data = json::present(reply, "data");
    if (!data || !data->is_array() || data->empty() || !data->front().is_object())
        return R::fail(messagingContract(messaging_failures::sendNotConfirmed()));
    const Json &entry = data->front();
    const Json *msgid = json::present(entry, "msgid");
    const qint64 id = msgid ? messagingInt(*msgid) : 0;
    const Json *error = json::present(entry, "errormessage");
    if (id <= 0 || error) {
        return R::fail(ApiFailure(ApiFailureKind::validation,
                                  error ? moodle_values::textForm(*error) : messaging_failures::messageRefused()));
    }
    Message message;
    message.id = id;
    const Json *from = json::present(entry, "useridfrom");
    const qint64 sender = from ? messagingInt(*from) : 0;
    message.userIdFrom = sender > 0 ? sender : fromUserId;
    const Json *text = json::present(entry, "text");
    message.text = text ? moodle_values::textForm(*text) : sentText;
    const Json *created = json::present(entry, "timecreated");
    const qint64 time = created ? messagingInt(*created) : 0;
    message.timeCreated = time >= 1 ? time : now.microsecondsSinceEpoch() / 1'000'000;
    return R::ok(std::move(message));
}

// --- Walks ------------------------------------------------------------------------------

QCoro::Task<MoodleResult<QList<Conversation>>> collectConversationPages(ConversationPageFunction pageFunction)
{
    using R = MoodleResult<QList<Conversation>>;
    QList<Conversation> result;
    std::set<qint64> seen;
    qint64 offset = 0;
    while (true) {
        QCoro::Task<MoodleResult<MoodlePage<Conversation>>> asking = pageFunction(offset, MoodleMessagingApi::kPageSize);
        const MoodleResult<MoodlePage<Conversation>> page = co_await std::move(asking);
        if (page.isError())
            co_return R::fail(page.error());
        qint64 kept = 0;
        QList<Conversation> fresh;
        for (const Conversation &conversation : page.value().items) {
            if (seen.insert(conversation.id).second) {
                fresh.append(conversation);
                ++kept;
            }
        }
        if (kept != page.value().rawCount)
            co_return R::fail(messagingContract(messaging_failures::repeatedConversations()));
        result.append(fresh);
        const qint64 next = page.value().nextOffset();
        if (!page.value().isFull() || next <= offset)
            co_return R::ok(std::move(result));
        offset = next;
    }
}

QString restoreFailedMessageDraft(const QString &currentDraft, const QString &failedText)
{
    const QString draft = currentDraft.trimmed();
    if (draft.isEmpty())
        return failedText;
    if (draft == failedText.trimmed())
        return currentDraft;
    return failedText + u'\n' + currentDraft;
}

} // namespace kelmor
