/*
 * Sends the Moodle messaging requests through an injected transport and turns each reply into a
 * typed page or message. The page requests check offset and limit first, await the transport, pass
 * its failure on unchanged, and otherwise leave the reply to the messaging_reading functions; a
 * send goes through readSendReply instead. The requests keep no state between calls beyond the
 * transport and the clock. The walk at the end depends only on a page function, so it works with
 * any source of conversation pages, and the draft helper is plain text logic.
 */
#include "features/elearning/messenger/messaging_api.h"

#include "core/time/scheduler.h"
#include "features/elearning/messenger/messaging_reading.h"

#include <set>

namespace kelmor {

namespace {

const QString kMessagesFunction = QStringLiteral("core_message_get_conversation_messages");
const QString kConversationsFunction = QStringLiteral("core_message_get_conversations");
const QString kContactRequestsFunction = QStringLiteral("core_message_get_contact_requests");
const QString kSendFunction = QStringLiteral("core_message_send_instant_messages");

// Inclusive bound: a limit of 100 passes checkPageParameters, 101 is refused.
constexpr qint64 kMaxConversationLimit = 100;

DateTime systemNow()
{
    return SystemClock().now();
}

} // namespace

// An empty `now` is replaced by the system clock, because sendMessage calls m_now without testing
// it and calling an empty std::function throws.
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
    // The limit is left at its default, kPageSize, so only the offset can be refused here.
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
    // Offset and page size travel with the reply because the page stores them: isFull() compares
    // the entry count with the size, and nextOffset() adds it to the offset. Both must match what
    // the request asked for.
    co_return messaging_reading::messagesPage(reply.value(), offset, kPageSize);
}

QCoro::Task<MoodleResult<MoodlePage<Conversation>>> MoodleMessagingApi::getConversations(qint64 userId, qint64 limit,
                                                                                         qint64 offset)
{
    using R = MoodleResult<MoodlePage<Conversation>>;
    // Here the caller chooses the page size, so both values are checked.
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
    co_return messaging_reading::conversationsPage(reply.value(), offset, limit);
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
    co_return messaging_reading::contactRequestsPage(reply.value(), offset, kPageSize);
}

// The strings are taken by value so that they live in the coroutine's frame; `text` is read again
// after the co_await, when a caller's reference might be gone.
QCoro::Task<MoodleResult<Message>> MoodleMessagingApi::sendMessage(qint64 fromUserId, qint64 toUserId, QString text,
                                                                   QString clientMsgId)
{
    using R = MoodleResult<Message>;
    // The request carries a single message at index 0, which is why readSendReply looks at the
    // first entry of the reply only.
    QCoro::Task<MoodleResult<Json>> sending = m_transport(kSendFunction,
                                                         {{QStringLiteral("messages[0][touserid]"), QString::number(toUserId)},
                                                          {QStringLiteral("messages[0][text]"), text},
                                                          {QStringLiteral("messages[0][textformat]"), QStringLiteral("0")},
                                                          {QStringLiteral("messages[0][clientmsgid]"), clientMsgId}},
                                                         {});
    const MoodleResult<Json> reply = co_await std::move(sending);
    if (reply.isError())
        co_return R::fail(reply.error());
    // The clock is read after the reply has arrived; its time is used only when the reply has no
    // usable "timecreated". Sender and text serve as fallbacks in the same way.
    co_return readSendReply(reply.value(), fromUserId, text, m_now());
}

// --- Walks ------------------------------------------------------------------------------

QCoro::Task<MoodleResult<QList<Conversation>>> collectConversationPages(ConversationPageFunction pageFunction)
{
    using R = MoodleResult<QList<Conversation>>;
    QList<Conversation> result;
    // Ids of all pages so far, not just the current one, so an overlap with any earlier page is
    // noticed.
    std::set<qint64> seen;
    qint64 offset = 0;
    while (true) {
        // `pageFunction` is a by-value parameter, so the callable stays alive in the coroutine's
        // frame across every await of the loop.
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
        // `kept` counts ids not seen before, while rawCount also includes entries the reader
        // dropped, so either a repeat or a dropped entry ends the walk. With 50 raw entries of
        // which one was on an earlier page, kept is 49 and nothing collected so far is returned.
        if (kept != page.value().rawCount)
            co_return R::fail(ApiFailure(ApiFailureKind::contract, messaging_failures::repeatedConversations()));
        result.append(fresh);
        const qint64 next = page.value().nextOffset();
        // A page that is not full is the last one: pages of 50, 50 and 20 are asked for at offsets
        // 0, 50 and 100 and give 120 conversations. With exactly 100, the third page is empty and
        // ends the walk. The second test stops the loop when a page claims to be full but does not
        // move the offset forward, which would otherwise repeat the same request forever.
        if (!page.value().isFull() || next <= offset)
            co_return R::ok(std::move(result));
        offset = next;
    }
}

QString restoreFailedMessageDraft(const QString &currentDraft, const QString &failedText)
{
    // The trimmed copy serves the comparisons only; whatever is returned keeps its original
    // blanks.
    const QString draft = currentDraft.trimmed();
    if (draft.isEmpty())
        return failedText;
    // Keeps a text that is already back in the composer from being put there twice. With a
    // different draft, failed "a" and draft "b" give "a", a line feed, "b".
    if (draft == failedText.trimmed())
        return currentDraft;
    return failedText + u'\n' + currentDraft;
}

} // namespace kelmor
