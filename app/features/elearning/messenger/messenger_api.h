#pragma once

// The messenger's calls of the Moodle client: conversations, messages, contact requests and
// the read marks (defined in elearning_messaging.cpp, over MoodleMessagingApi of
// messaging_api.h).

#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/messenger/messaging_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace kelmor {

class MoodleMessagingApi;

// Reached as client.roomApi<MessengerApi>(); it lives as long as its client.
class MessengerApi {
public:
    explicit MessengerApi(ElearningApiClient &client);

    // Each operation resolves the current Moodle user first (getCurrentUserId); page
    // parameters are checked before that, so a refused one makes no request. Whatever
    // fails comes back as an ApiFailure (a plain error, a stale session and a reply that
    // does not read become `contract` failures with the error as their cause). Without a
    // current user the reads and the send fail as `unauthorized` ("Moodle не вернул
    // идентификатор текущего пользователя."), and the actions answer false without a request.

    // One page of a conversation's messages, newest first, 50 from `offset`.
    QCoro::Task<MoodleResult<MoodlePage<Message>>> getMessagesPage(qint64 conversationId, qint64 offset);
    QCoro::Task<MoodleResult<MoodlePage<Conversation>>> getConversationsPage(qint64 offset = 0, qint64 limit = 50);
    // Every conversation (collectConversationPages over getConversationsPage).
    QCoro::Task<MoodleResult<QList<Conversation>>> getAllConversations();
    QCoro::Task<MoodleResult<MoodlePage<ContactRequest>>> getContactRequestsPage(qint64 offset);
    // Every pending contact request, in pages of 50 until a page is not full. A request
    // seen on an earlier page is dropped; a non-empty page of nothing new fails the walk
    // ("Moodle повторил страницу запросов контактов.").
    QCoro::Task<MoodleResult<QList<ContactRequest>>> getContactRequests();
    // Sends `text` as plain text with the client message id "v" + the present time in
    // microseconds, in base 36.
    QCoro::Task<MoodleResult<Message>> sendMessage(qint64 toUserId, QString text);
    QCoro::Task<MoodleResult<bool>> markAllMessagesAsRead(qint64 conversationId);
    // The contact actions answer false also when Moodle refuses with warnings in an
    // otherwise normal reply (an action it did not carry out).
    QCoro::Task<MoodleResult<bool>> createContactRequest(qint64 userId);
    QCoro::Task<MoodleResult<bool>> confirmContactRequest(qint64 requesterId);
    QCoro::Task<MoodleResult<bool>> declineContactRequest(qint64 requesterId);

private:
    std::shared_ptr<MoodleMessagingApi> messagingApi();
    // An action of the current user; false without one, and with `warningsRefuse` also when
    // Moodle answers with warnings.
    QCoro::Task<MoodleResult<bool>> userAction(QString wsfunction, std::function<MoodleParams(const QString &)> params,
                                               bool warningsRefuse);

    ElearningApiClient &m_client;
    std::shared_ptr<MoodleMessagingApi> m_messagingApi;
};

} // namespace kelmor
