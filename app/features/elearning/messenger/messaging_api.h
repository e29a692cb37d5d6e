#pragma once

// The messaging functions of the Moodle site: the requests, the check of every page they
// return, and the walks that collect a whole list.

#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/messenger/messaging_models.h"

#include <functional>

namespace kelmor {

// The texts of the messaging failures.
namespace messaging_failures {
QString badPageParameters();      // "Некорректные параметры страницы сообщений." (validation)
QString noMessages();             // "Moodle не вернул сообщения диалога."
QString noConversations();        // "Moodle не вернул список диалогов."
QString noContactRequests();      // "Moodle не вернул запросы контактов."
QString incompletePage();         // "Moodle вернул неполную страницу сообщений."
QString repeatedConversations();  // "Moodle повторил страницу диалогов при пагинации."
QString repeatedContactRequests(); // "Moodle повторил страницу запросов контактов."
QString sendNotConfirmed();       // "Moodle не подтвердил отправку сообщения."
QString messageRefused();         // "Moodle отклонил сообщение." (validation)
QString noCurrentUser();          // "Moodle не вернул идентификатор текущего пользователя." (unauthorized)
} // namespace messaging_failures

// The messaging requests, through the client's transport. Each is one form POST with the
// transport's default options; nothing is cached or retried here.
//
// A page of messages or conversations is refused as a whole ("Moodle вернул неполную
// страницу сообщений.") when, in this order: the reply carries warnings; its list holds
// more entries than were asked for; an entry is not an object; an entry's "id" is not a
// positive integer; an id occurs twice. Pages are then read entry by entry: entries that
// are not objects are skipped, an entry that does not read fails the page with its read
// error, and values whose id is not positive are dropped (but still counted in rawCount).
class MoodleMessagingApi {
public:
    static constexpr qint64 kPageSize = 50;

    explicit MoodleMessagingApi(MoodleTransport transport, std::function<DateTime()> now = {});

    // A validation failure for an offset below 0 or a limit outside 1 to 100; nothing
    // when both are fine. Checked before any request.
    static std::optional<ApiFailure> checkPageParameters(qint64 offset, qint64 limit = kPageSize);

    // "core_message_get_conversation_messages", newest first: offset 0 is the newest page.
    QCoro::Task<MoodleResult<MoodlePage<Message>>> getMessages(qint64 currentUserId, qint64 conversationId, qint64 offset);
    // "core_message_get_conversations".
    QCoro::Task<MoodleResult<MoodlePage<Conversation>>> getConversations(qint64 userId, qint64 limit, qint64 offset);
    // "core_message_get_contact_requests": the reply's "requests", or its "data" when that
    // is absent or null. No page check.
    QCoro::Task<MoodleResult<MoodlePage<ContactRequest>>> getContactRequests(qint64 userId, qint64 offset);
    // "core_message_send_instant_messages" with one message in plain text.
    QCoro::Task<MoodleResult<Message>> sendMessage(qint64 fromUserId, qint64 toUserId, QString text, QString clientMsgId);

    // The message a send reply confirms, or why it was not sent: a reply without a first
    // entry object is a contract failure; a "msgid" not above 0 or an "errormessage" is a
    // validation failure with that message.
    static MoodleResult<Message> readSendReply(const Json &reply, qint64 fromUserId, const QString &sentText,
                                               const DateTime &now);

private:
    MoodleTransport m_transport;
    std::function<DateTime()> m_now;
};

// A page of conversations at (offset, limit).
using ConversationPageFunction = std::function<QCoro::Task<MoodleResult<MoodlePage<Conversation>>>(qint64 offset, qint64 limit)>;

// Every conversation, read in pages of 50 from offset 0 until a page is not full. A page
// that repeats an id of an earlier page fails the whole walk ("Moodle повторил страницу
// диалогов при пагинации."); a page's own failure ends it unchanged.
QCoro::Task<MoodleResult<QList<Conversation>>> collectConversationPages(ConversationPageFunction pageFunction);

// The composer text after a send failed: the failed text when the composer is blank; the
// composer's text unchanged when it equals the failed text apart from surrounding blanks;
// otherwise the failed text, a line break, then the composer's text.
QString restoreFailedMessageDraft(const QString &currentDraft, const QString &failedText);

} // namespace kelmor
