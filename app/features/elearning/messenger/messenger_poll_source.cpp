/*
 * Turns one run of the repository's conversation sync into the flat ConversationPoll that the
 * polling service compares. A poll reads the repository and the client from the container, awaits
 * the sync, then asks the client for the user id, which tells the other member from the student.
 * Errors of the lookups and of the sync, thrown or returned, leave as a failed result. An unknown
 * user id does not fail the poll.
 */
#include "features/elearning/messenger/messenger_poll_source.h"

#include "core/network/app_error_mapper.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/messenger/messenger_repository.h"

namespace kelmor {

namespace {

using PollResult = Result<ConversationPoll>;

PolledConversation polled(const Conversation &conversation, std::optional<qint64> currentUserId)
{
    PolledConversation out;
    out.id = conversation.id;
    out.unreadCount = int(conversation.unreadCount);
    const std::optional<ConversationMember> other = conversation.getOtherMember(currentUserId);
    // Comparing an id with an empty optional gives "not equal", so with no known user the member
    // that getOtherMember chose is still named. The student's own entry or a blank name leaves the
    // field unset, and the notification then gets a general title.
    if (other && other->id != currentUserId && !other->fullName.isEmpty())
        out.otherMemberName = other->fullName;
    if (const std::optional<Message> last = conversation.lastMessage())
        out.lastMessageText = last->cleanText();
    return out;
}

} // namespace

MoodleMessengerPollSource::MoodleMessengerPollSource(state::ProviderContainer &container)
    : m_container(&container)
{
}

QCoro::Task<PollResult> MoodleMessengerPollSource::pollConversations()
{
    if (!m_container)
        co_return PollResult::fail(AppError::network(QStringLiteral("the application is shutting down")));
    std::shared_ptr<MessengerRepository> repository;
    std::shared_ptr<ElearningApiClient> client;
    // Reading can throw: the repository's provider does so while the database has no store. The
    // polling expects a Result, so the exception is converted here.
    try {
        repository = m_container->read(messengerRepositoryProvider);
        client = m_container->read(elearningApiClientProvider);
    } catch (...) {
        co_return PollResult::fail(appErrorFromApiFailure(std::current_exception()));
    }
    try {
        QCoro::Task<MoodleResult<ConversationSyncResult>> polling = repository->pollConversations();
        const MoodleResult<ConversationSyncResult> run = co_await std::move(polling);
        if (run.isError())
            co_return PollResult::fail(appErrorFromApiFailure(run.error().toApiFailure()));
        // The run has resolved the current user already; this reads the remembered one.
        QCoro::Task<MoodleResult<std::optional<qint64>>> asking = client->getCurrentUserId();
        const MoodleResult<std::optional<qint64>> user = co_await std::move(asking);
        // A failed lookup only costs the exact choice of the other member; the unread counts still
        // go out.
        const std::optional<qint64> currentUserId = user.isOk() ? user.value() : std::nullopt;
        ConversationPoll poll;
        for (const Conversation &conversation : run.value().conversations)
            poll.conversations.append(polled(conversation, currentUserId));
        for (const auto &[id, unread] : run.value().previousUnread)
            poll.previousUnread[id] = int(unread);
        co_return PollResult::ok(std::move(poll));
    } catch (...) {
        // A session that ended meanwhile among them: the polling drops the check anyway.
        co_return PollResult::fail(appErrorFromApiFailure(std::current_exception()));
    }
}

void installMoodleMessengerPollSource(state::ProviderContainer &container)
{
    container.overrideWith<MessengerPollSource>(messengerPollSourceProvider, [](state::ProviderContainer &c) {
        return std::make_shared<MoodleMessengerPollSource>(c);
    });
}

} // namespace kelmor
