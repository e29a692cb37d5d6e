// The messenger's calls of the Moodle client (MessengerApi): messages, conversations,
// contact requests and the actions of the current user.

#include "features/elearning/messenger/messenger_api.h"

#include "core/async/stale_session_exception.h"
#include "core/time/scheduler.h"
#include "features/elearning/messenger/messaging_api.h"

#include <set>

namespace kelmor {

namespace {

const QString kMarkReadFunction = QStringLiteral("core_message_mark_all_conversation_messages_as_read");
const QString kCreateContactFunction = QStringLiteral("core_message_create_contact_request");
const QString kConfirmContactFunction = QStringLiteral("core_message_confirm_contact_request");
const QString kDeclineContactFunction = QStringLiteral("core_message_decline_contact_request");

using UserResult = MoodleResult<std::optional<qint64>>;

// For a lookup that succeeded but named no user, as opposed to a lookup that failed with an error
// of its own.
ApiFailure noCurrentUser()
{
    return ApiFailure(ApiFailureKind::unauthorized, messaging_failures::noCurrentUser());
}

// Lower-case base 36, as the client message ids are written.
QString base36(std::uint64_t value)
{
    // The remainders come out lowest digit first, so each is put in front: 71 gives "z" (35), then
    // "1", and reads "1z". The loop runs at least once, so 0 gives "0" and not an empty text.
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    QString text;
    do {
        text.prepend(QLatin1Char(digits[value % 36]));
        value /= 36;
    } while (value != 0);
    return text;
}

// `call` for the current Moodle user once `asking` has found one. Everything that fails
// leaves as an ApiFailure.
template <typename T>
QCoro::Task<MoodleResult<T>> asCurrentUser(QCoro::Task<UserResult> asking,
                                           std::function<QCoro::Task<MoodleResult<T>>(qint64)> call)
{
    using R = MoodleResult<T>;
    // Both arguments are taken by value and so live in the coroutine's frame across the
    // suspensions. An exception from the lookup or from `call` becomes a failed result, so callers
    // have one kind of failure to handle.
    try {
        const UserResult user = co_await std::move(asking);
        if (user.isError())
            co_return R::fail(user.error().toApiFailure());
        // Without a user `call` is not run at all, so no request goes out with a made-up id.
        if (!user.value())
            co_return R::fail(noCurrentUser());
        QCoro::Task<R> calling = call(*user.value());
        const R result = co_await std::move(calling);
        if (result.isError())
            co_return R::fail(result.error().toApiFailure());
        co_return result;
    } catch (...) {
        co_return R::fail(ApiFailure::fromException(std::current_exception()));
    }
}

// Gives functions that are not coroutines themselves a finished, failed task to return, without
// any request.
template <typename T>
QCoro::Task<MoodleResult<T>> refusedAtOnce(ApiFailure failure)
{
    co_return MoodleResult<T>::fail(std::move(failure));
}

// Moodle refuses a contact action with warnings in a normal reply: the object's
// "warnings", or the reply itself when the function answers with its list of warnings.
bool refusedWithWarnings(const Json &reply)
{
    // {"warnings": [{…}]} counts as refused; an empty list, a missing member or one that is not an
    // array does not.
    for (const char *member : {"warnings", "data"}) {
        const auto it = reply.find(member);
        if (it != reply.end() && it->is_array() && !it->empty())
            return true;
    }
    return false;
}

} // namespace

MessengerApi::MessengerApi(ElearningApiClient &client)
    : m_client(client)
{
}

std::shared_ptr<MoodleMessagingApi> MessengerApi::messagingApi()
{
    // Built on the first use and then shared by all calls.
    if (!m_messagingApi) {
        // Running calls hold the shared object and may outlast the client, so its clock watches
        // the client through a QPointer and falls back to the system clock once the client is
        // gone.
        QPointer<ElearningApiClient> self(&m_client);
        m_messagingApi = std::make_shared<MoodleMessagingApi>(m_client.transport(), [self]() {
            if (self)
                return self->now();
            return SystemClock().now();
        });
    }
    return m_messagingApi;
}

QCoro::Task<MoodleResult<MoodlePage<Message>>> MessengerApi::getMessagesPage(qint64 conversationId, qint64 offset)
{
    using T = MoodlePage<Message>;
    // The offset is checked before the user is looked up, so a refused one costs no request.
    if (const std::optional<ApiFailure> refused = MoodleMessagingApi::checkPageParameters(offset))
        return refusedAtOnce<T>(*refused);
    // The lambda captures this shared pointer and not `this`, so the request made after the user
    // lookup does not depend on the MessengerApi still existing.
    const std::shared_ptr<MoodleMessagingApi> api = messagingApi();
    return asCurrentUser<T>(m_client.getCurrentUserId(), [api, conversationId, offset](qint64 user) {
        return api->getMessages(user, conversationId, offset);
    });
}

QCoro::Task<MoodleResult<MoodlePage<Conversation>>> MessengerApi::getConversationsPage(qint64 offset, qint64 limit)
{
    using T = MoodlePage<Conversation>;
    if (const std::optional<ApiFailure> refused = MoodleMessagingApi::checkPageParameters(offset, limit))
        return refusedAtOnce<T>(*refused);
    const std::shared_ptr<MoodleMessagingApi> api = messagingApi();
    return asCurrentUser<T>(m_client.getCurrentUserId(), [api, limit, offset](qint64 user) {
        // Takes the limit before the offset, the reverse of this method's own parameters; both are
        // plain numbers, so the compiler would not notice a swap.
        return api->getConversations(user, limit, offset);
    });
}

QCoro::Task<MoodleResult<MoodlePage<ContactRequest>>> MessengerApi::getContactRequestsPage(qint64 offset)
{
    using T = MoodlePage<ContactRequest>;
    // Checked ahead of the user lookup, as for the other pages.
    if (const std::optional<ApiFailure> refused = MoodleMessagingApi::checkPageParameters(offset))
        return refusedAtOnce<T>(*refused);
    const std::shared_ptr<MoodleMessagingApi> api = messagingApi();
    return asCurrentUser<T>(m_client.getCurrentUserId(),
                            [api, offset](qint64 user) { return api->getContactRequests(user, offset); });
}

QCoro::Task<MoodleResult<Message>> MessengerApi::sendMessage(qint64 toUserId, QString text)
{
    const std::shared_ptr<MoodleMessagingApi> api = messagingApi();
    QPointer<ElearningApiClient> self(&m_client);
    return asCurrentUser<Message>(m_client.getCurrentUserId(), [api, self, toUserId, text](qint64 user) {
        // The time is read when the message is about to go out, after the user is known, and not
        // when sendMessage was called.
        const DateTime now = self ? self->now() : SystemClock().now();
        // "v" and the microseconds since the epoch in base 36; a clock reading of 71 would give
        // "v1z".
        const QString clientMsgId = u'v' + base36(std::uint64_t(now.microsecondsSinceEpoch()));
        return api->sendMessage(user, toUserId, text, clientMsgId);
    });
}

QCoro::Task<MoodleResult<QList<Conversation>>> MessengerApi::getAllConversations()
{
    // The room's object lives as long as the client: while `self` does.
    QPointer<ElearningApiClient> self(&m_client);
    // Each page asks anew whether the client still exists, since it may go away between two pages;
    // the collection then ends with a stale session error instead of touching `this`.
    return collectConversationPages([self, this](qint64 offset, qint64 limit) {
        if (!self)
            return refusedAtOnce<MoodlePage<Conversation>>(ApiFailure::fromException(StaleSessionException::instance()));
        return getConversationsPage(offset, limit);
    });
}

QCoro::Task<MoodleResult<QList<ContactRequest>>> MessengerApi::getContactRequests()
{
    using R = MoodleResult<QList<ContactRequest>>;
    // Walks the pages from offset 0 until one is not full. An error on a later page fails the
    // whole call, and the requests gathered so far are not returned.
    QPointer<ElearningApiClient> self(&m_client);
    QList<ContactRequest> result;
    std::set<qint64> seen;
    qint64 offset = 0;
    while (true) {
        // Checked on each round before a member function is called, because `this` goes away
        // together with the client.
        if (!self)
            co_return R::fail(ApiFailure::fromException(StaleSessionException::instance()));
        QCoro::Task<MoodleResult<MoodlePage<ContactRequest>>> asking = getContactRequestsPage(offset);
        const MoodleResult<MoodlePage<ContactRequest>> page = co_await std::move(asking);
        if (page.isError())
            co_return R::fail(page.error());
        qsizetype kept = 0;
        for (const ContactRequest &request : page.value().items) {
            // Requests are told apart by their user: one that turns up again on a later page is
            // kept once, at its first place.
            if (seen.insert(request.userId).second) {
                result.append(request);
                ++kept;
            }
        }
        // A page with rows but no new request means the paging is not getting anywhere, so it
        // fails rather than asking on. A page without rows is no error and leads to the normal end
        // below.
        if (page.value().rawCount > 0 && kept == 0)
            co_return R::fail(ApiFailure(ApiFailureKind::contract, messaging_failures::repeatedContactRequests()));
        const qint64 next = page.value().nextOffset();
        // The second test ends the loop if the next offset does not grow, so a full page cannot
        // make it ask for the same offset again.
        if (!page.value().isFull() || next <= offset)
            co_return R::ok(std::move(result));
        offset = next;
    }
}

QCoro::Task<MoodleResult<bool>> MessengerApi::markAllMessagesAsRead(qint64 conversationId)
{
    // Warnings do not count as a refusal here: a reply without an error gives true.
    return userAction(
        kMarkReadFunction,
        [conversationId](const QString &user) {
            return MoodleParams{{QStringLiteral("userid"), user},
                                {QStringLiteral("conversationid"), QString::number(conversationId)}};
        },
        false);
}

QCoro::Task<MoodleResult<bool>> MessengerApi::createContactRequest(qint64 userId)
{
    // The current user is the one who asks, so they go in as "userid" and the other person as
    // "requesteduserid".
    return userAction(
        kCreateContactFunction,
        [userId](const QString &user) {
            return MoodleParams{{QStringLiteral("userid"), user},
                                {QStringLiteral("requesteduserid"), QString::number(userId)}};
        },
        true);
}

QCoro::Task<MoodleResult<bool>> MessengerApi::confirmContactRequest(qint64 requesterId)
{
    // The roles are the reverse of createContactRequest, because the request belongs to the person
    // who made it: when user 5 accepts the request of user 9, "userid" is 9 and "requesteduserid"
    // is 5.
    return userAction(
        kConfirmContactFunction,
        [requesterId](const QString &user) {
            return MoodleParams{{QStringLiteral("userid"), QString::number(requesterId)},
                                {QStringLiteral("requesteduserid"), user}};
        },
        true);
}

QCoro::Task<MoodleResult<bool>> MessengerApi::declineContactRequest(qint64 requesterId)
{
    // Names the request by the same pair as confirmContactRequest, the requester first; swapping
    // the two would point at a request in the other direction.
    return userAction(
        kDeclineContactFunction,
        [requesterId](const QString &user) {
            return MoodleParams{{QStringLiteral("userid"), QString::number(requesterId)},
                                {QStringLiteral("requesteduserid"), user}};
        },
        true);
}

QCoro::Task<MoodleResult<bool>> MessengerApi::userAction(QString wsfunction,
                                                               std::function<MoodleParams(const QString &)> params,
                                                               bool warningsRefuse)
{
    using R = MoodleResult<bool>;
    // Copied before the first co_await, so that nothing after a suspension needs m_client, which
    // may be gone by then.
    const MoodleTransport call = m_client.transport();
    try {
        QCoro::Task<UserResult> asking = m_client.getCurrentUserId();
        const UserResult user = co_await std::move(asking);
        if (user.isError())
            co_return R::fail(user.error().toApiFailure());
        // No current user is a plain "not done" here, whereas asCurrentUser reports it as an
        // unauthorized failure.
        if (!user.value())
            co_return R::ok(false);
        QCoro::Task<MoodleResult<Json>> acting = call(wsfunction, params(QString::number(*user.value())), {});
        const MoodleResult<Json> reply = co_await std::move(acting);
        if (reply.isError())
            co_return R::fail(reply.error().toApiFailure());
        // True means the action was accepted. With warningsRefuse set, a reply carrying warnings
        // gives false, still as a successful result; only transport errors, failed lookups and
        // exceptions become failures.
        co_return R::ok(!warningsRefuse || !refusedWithWarnings(reply.value()));
    } catch (...) {
        co_return R::fail(ApiFailure::fromException(std::current_exception()));
    }
}

} // namespace kelmor
