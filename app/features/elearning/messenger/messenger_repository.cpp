// The messenger repository: row conversions, local reads and the pages of one conversation.
// The conversation sync is in messenger_conversation_sync.cpp.

#include "features/elearning/messenger/messenger_repository.h"

#include "core/auth/session_scope.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/collection.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/messenger/messenger_api.h"
#include "features/elearning/messenger/messaging_cache_policy.h"
#include "features/elearning/messenger/messaging_reading.h"
#include "features/elearning/messenger/messenger_schema.h"

#include <nlohmann/json.hpp>

#include <set>
#include <stdexcept>

namespace kelmor {

MessengerRepository::MessengerRepository(std::shared_ptr<storage::ObjectStore> store,
                                         std::shared_ptr<ElearningApiClient> client,
                                         std::shared_ptr<SessionScope> scope, OwnerValidator validateOwner)
    : m_store(std::move(store))
    , m_client(std::move(client))
    , m_scope(std::move(scope))
    , m_validateOwner(std::move(validateOwner))
{
}

// --- Conversions ------------------------------------------------------------------------

OfflineMessage MessengerRepository::toOfflineMessage(const Message &message, qint64 conversationId, OwnerId owner)
{
    // Two ids are in play: messageId is Moodle's, while the row's own id belongs to the store and
    // is left unset here. Deleting in syncMessagesPage goes by the latter.
    OfflineMessage row;
    row.ownerStudentId = owner;
    row.messageId = message.id;
    row.conversationId = conversationId;
    row.userIdFrom = message.userIdFrom;
    row.text = message.text;
    row.timeCreated = message.timeCreated;
    return row;
}

Message MessengerRepository::fromOfflineMessage(const OfflineMessage &row)
{
    // A field missing from the row becomes 0 or an empty text, so an incomplete row still gives a
    // message and this conversion cannot fail, unlike that of a conversation.
    Message message;
    message.id = row.messageId.value_or(0);
    message.userIdFrom = row.userIdFrom.value_or(0);
    message.text = row.text.value_or(QString());
    message.timeCreated = row.timeCreated.value_or(0);
    return message;
}

OfflineConversation MessengerRepository::toOfflineConversation(const Conversation &conversation, OwnerId owner)
{
    Json members = Json::array();
    for (const ConversationMember &member : conversation.members)
        members.push_back(member.toJson());
    const std::optional<Message> last = conversation.lastMessage();

    OfflineConversation row;
    row.ownerStudentId = owner;
    row.conversationId = conversation.id;
    row.unreadCount = conversation.unreadCount;
    row.isRead = conversation.isRead;
    row.membersJson = QString::fromUtf8(json::dump(members));
    if (last)
        row.lastMessageJson = QString::fromUtf8(json::dump(last->toJson()));
    // A conversation without messages gets time 0, which places it after those with a message when
    // getLocalConversations sorts by latest first. Its lastMessageJson stays unset.
    row.lastMessageTime = last ? last->timeCreated : 0;
    return row;
}

MoodleResult<Conversation> MessengerRepository::fromOfflineConversation(const OfflineConversation &row)
{
    return messaging_reading::storedConversation(row);
}

// --- Session checks ---------------------------------------------------------------------

QCoro::Task<> MessengerRepository::validateOwner()
{
    // The validator is optional; without one the session scope alone decides whether work may go
    // on.
    if (!m_validateOwner)
        co_return;
    QCoro::Task<> validating = m_validateOwner();
    co_await std::move(validating);
}

// Validates the owner first and compares the session last, because the validation may suspend and
// the session may change during it. A mismatch leaves as an exception, not as a MoodleResult, so
// callers that need a result must catch it, as the poll source does.
QCoro::Task<> MessengerRepository::ensureCurrent(SessionSnapshot snapshot)
{
    QCoro::Task<> validating = validateOwner();
    co_await std::move(validating);
    m_scope->ensureCurrent(snapshot);
}

// Runs a write only while the snapshot's session is still the current one. The owner is validated
// before the transaction, the session is compared inside it, and both are checked again
// afterwards. The write is a plain function and cannot suspend, so no await falls between the
// inner check and the changes. Store errors come back as a failed result.
QCoro::Task<MoodleResult<Unit>> MessengerRepository::writeForSession(SessionSnapshot snapshot,
                                                                    std::function<storage::StoreResult<Unit>()> write)
{
    QCoro::Task<> validating = validateOwner();
    co_await std::move(validating);
    const auto written = m_store->writeTxn([&]() -> storage::StoreResult<Unit> {
        // Must come before write(): the session may have ended while the owner was being
        // validated, and then the exception leaves before a row is touched.
        m_scope->ensureCurrent(snapshot);
        return write();
    });
    if (!written)
        co_return MoodleResult<Unit>::fail(MoodleFailure::fromStoreError(written.error()));
    // The rows are written by now. A session that ended meanwhile keeps the caller from going on,
    // but does not take them back.
    QCoro::Task<> checking = ensureCurrent(snapshot);
    co_await std::move(checking);
    co_return MoodleResult<Unit>::ok({});
}

// --- Local reads ------------------------------------------------------------------------

QCoro::Task<MoodleResult<QList<Message>>> MessengerRepository::getLocalMessages(qint64 conversationId)
{
    using R = MoodleResult<QList<Message>>;
    // Keeps the repository alive while the coroutine is suspended, even if the provider lets go of
    // it. This requires that the object is owned by a shared_ptr.
    const std::shared_ptr<MessengerRepository> self = shared_from_this();
    // Taken before the query, because its owner limits the rows to this student's, and compared
    // again before they are handed out.
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const auto rows = m_store->collection<OfflineMessage>()
                          .query()
                          .conversationIdEqualTo(snapshot.owner(), conversationId)
                          .sortByTimeCreatedDesc()
                          .findAll();
    // Comes before the look at the query's outcome, so a changed session is reported as such and
    // not hidden behind a store error.
    QCoro::Task<> checking = ensureCurrent(snapshot);
    co_await std::move(checking);
    if (!rows)
        co_return R::fail(MoodleFailure::fromStoreError(rows.error()));
    QList<Message> messages;
    messages.reserve(rows.value().size());
    for (const OfflineMessage &row : rows.value())
        messages.append(fromOfflineMessage(row));
    co_return R::ok(std::move(messages));
}

QCoro::Task<MoodleResult<QList<Conversation>>> MessengerRepository::getLocalConversations()
{
    using R = MoodleResult<QList<Conversation>>;
    const std::shared_ptr<MessengerRepository> self = shared_from_this();
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const auto rows = m_store->collection<OfflineConversation>()
                          .query()
                          .ownerStudentIdEqualTo(snapshot.owner())
                          .sortByLastMessageTimeDesc()
                          .findAll();
    QCoro::Task<> checking = ensureCurrent(snapshot);
    co_await std::move(checking);
    if (!rows)
        co_return R::fail(MoodleFailure::fromStoreError(rows.error()));
    QList<Conversation> conversations;
    conversations.reserve(rows.value().size());
    for (const OfflineConversation &row : rows.value()) {
        // One row that cannot be read back fails the whole list; it is not skipped, so the caller
        // never takes a shortened list for the full one.
        MoodleResult<Conversation> conversation = fromOfflineConversation(row);
        if (!conversation)
            co_return R::fail(conversation.error());
        conversations.append(std::move(conversation).value());
    }
    co_return R::ok(std::move(conversations));
}

// Tells three cases apart: a failure when the entry cannot be read, success with nothing when no
// entry exists for the key, and success with the time. The key for a conversation's messages is
// the one syncMessagesPage writes.
QCoro::Task<MoodleResult<std::optional<DateTime>>> MessengerRepository::savedAt(QString key)
{
    using R = MoodleResult<std::optional<DateTime>>;
    const std::shared_ptr<MessengerRepository> self = shared_from_this();
    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = m_client->readMetadata(std::move(key));
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> entry = co_await std::move(reading);
    if (entry.isError())
        co_return R::fail(entry.error());
    if (!entry.value())
        co_return R::ok(std::nullopt);
    co_return R::ok(entry.value()->savedAt);
}

// --- One page of messages ---------------------------------------------------------------

QCoro::Task<MoodleResult<MoodlePage<Message>>> MessengerRepository::syncMessagesPage(qint64 conversationId, qint64 offset)
{
    using R = MoodleResult<MoodlePage<Message>>;
    // Fetches the page, picks the stored rows that are to go, writes both changes together and,
    // for the first page, records the time. A failed fetch returns before the store is touched, so
    // the saved messages survive being offline.
    const std::shared_ptr<MessengerRepository> self = shared_from_this();
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    const OwnerId owner = snapshot.owner();

    QCoro::Task<R> fetching = m_client->roomApi<MessengerApi>().getMessagesPage(conversationId, offset);
    const R page = co_await std::move(fetching);
    if (page.isError())
        co_return page;
    // The fetch may outlast the session, so it is compared before the reply is used against stored
    // rows.
    QCoro::Task<> checking = ensureCurrent(snapshot);
    co_await std::move(checking);

    QList<qint64> doomed;
    // Only the first page removes rows; a page at a later offset just puts its own.
    if (offset == 0) {
        std::set<qint64> pageIds;
        std::optional<qint64> oldest;
        for (const Message &message : page.value().items) {
            pageIds.insert(message.id);
            if (!oldest || message.timeCreated < *oldest)
                oldest = message.timeCreated;
        }
        // A full page says nothing about messages older than its oldest one, so only rows from
        // that time on are candidates. With a full page reaching from 500 back to 300, a stored
        // row of 400 is examined and one of 200 is left alone. A page that is not full, an empty
        // one included, puts every stored row of the conversation up for examination.
        const bool full = page.value().isFull();
        OfflineMessageQuery query = m_store->collection<OfflineMessage>().query().conversationIdEqualTo(owner, conversationId);
        if (full && oldest)
            query = query.timeCreatedGreaterThan(*oldest, true);
        const auto stored = query.findAll();
        if (!stored)
            co_return R::fail(MoodleFailure::fromStoreError(stored.error()));
        for (const OfflineMessage &row : stored.value()) {
            // The policy function compares Moodle's ids and times, but the list collects the
            // store's row ids, which deleteAllById takes.
            if (shouldRemoveCachedMessage(row.messageId.value_or(0), oldest, full, pageIds, row.timeCreated.value_or(0)))
                doomed.append(row.id);
        }
    }

    const std::shared_ptr<storage::ObjectStore> store = m_store;
    // The lambda borrows the page, the doomed ids and the owner from this frame. That holds
    // because the task is awaited before the frame ends; it must not be left to run on its own.
    QCoro::Task<MoodleResult<Unit>> writing = writeForSession(snapshot, [&]() -> storage::StoreResult<Unit> {
        QList<OfflineMessage> rows;
        for (const Message &message : page.value().items)
            rows.append(toOfflineMessage(message, conversationId, owner));
        // Putting and deleting share one transaction, and the first error ends the write and
        // becomes the result of the sync.
        if (auto put = store->collection<OfflineMessage>().putAll(rows); !put)
            return put;
        if (auto removed = store->collection<OfflineMessage>().deleteAllById(doomed); !removed)
            return storage::StoreResult<Unit>::fail(removed.error());
        return storage::storeOk();
    });
    const MoodleResult<Unit> written = co_await std::move(writing);
    if (written.isError())
        co_return R::fail(written.error());

    // Follows the write, so no fresh time is recorded for rows that failed to be stored. An empty
    // object is enough, since savedAt reads only the entry's time; conversation 42 uses the key
    // "messages_42". If this step fails the call fails too, though the rows are already in place.
    if (offset == 0) {
        QCoro::Task<MoodleResult<Unit>> marking =
            m_client->cacheReadMetadata(QStringLiteral("messages_") + QString::number(conversationId), Json::object(),
                                        snapshot);
        const MoodleResult<Unit> marked = co_await std::move(marking);
        if (marked.isError())
            co_return R::fail(marked.error());
    }
    co_return page;
}

// --- Provider ---------------------------------------------------------------------------

const state::Provider<MessengerRepository> messengerRepositoryProvider = state::sessionScoped(state::Provider<MessengerRepository>{
    QStringLiteral("messengerRepositoryProvider"),
    [](state::ProviderContainer &c) {
        // Throws while the database has no store, so a repository is never built around a null
        // one. Whoever reads the provider that early must expect the exception.
        std::shared_ptr<storage::ObjectStore> store = c.read(appDatabaseProvider)->store();
        if (!store)
            throw std::runtime_error("Local database is not initialized yet");
        // No owner validator is given here, so validateOwner returns at once for this instance and
        // the session scope does the checking.
        return std::make_shared<MessengerRepository>(std::move(store), c.read(elearningApiClientProvider),
                                                     c.read(sessionScopeProvider));
    },
    false,
});

} // namespace kelmor
