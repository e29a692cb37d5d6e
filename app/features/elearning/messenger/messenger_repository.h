#pragma once

#include "core/auth/owner_id.h"
#include "core/state/provider_container.h"
#include "core/storage/store_error.h"
#include "core/time/date_time.h"
#include "features/elearning/messenger/messaging_models.h"
#include "features/elearning/client/moodle_failure.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kelmor {

class ElearningApiClient;
class SessionScope;
class SessionSnapshot;
struct OfflineConversation;
struct OfflineMessage;

namespace storage {
class ObjectStore;
}

// What one run of the conversation sync found.
struct ConversationSyncResult {
    // The conversations as Moodle listed them.
    QList<Conversation> conversations;
    // For every listed conversation that was stored before the run: the unread count it
    // had then (0 when none was stored).
    std::map<qint64, qint64> previousUnread;

    bool operator==(const ConversationSyncResult &) const = default;
};

// The signed-in student's Moodle conversations and messages in the local store
// (OfflineConversation, OfflineMessage), so the messenger shows them without a network.
//
// Every operation takes the session's snapshot before its first wait and checks it after
// each (the optional owner check first, then the scope); a stale session ends it with
// StaleSessionException before anything further is written. Each store write is one
// transaction that checks the session inside, so a page fetched for one owner never lands
// for another. Failures of Moodle come back as ApiFailure values, failures of the store
// and of stored rows that do not read as plain errors.
//
// Metadata entries (through the client's metadata doors): "messages_<conversation id>"
// (its time is the age of the conversation's stored newest page), "conversations" (the
// age of the stored conversation list), "conversation_history_head" ({"fullAt": the UTC
// time of the last full list, "heads": conversation id → id of the newest message whose
// history walk completed}) and "history_<conversation id>" ({"lastMessageId"}).
class MessengerRepository : public std::enable_shared_from_this<MessengerRepository> {
public:
    // An extra owner check awaited before every session check; it refuses by throwing
    // StaleSessionException. The application's repository has none.
    using OwnerValidator = std::function<QCoro::Task<>()>;

    static constexpr seconds kFullListInterval{900};
    static constexpr qsizetype kRecentConversations = 50;

    // Build it with std::make_shared: a running operation keeps its repository alive.
    MessengerRepository(std::shared_ptr<storage::ObjectStore> store, std::shared_ptr<ElearningApiClient> client,
                        std::shared_ptr<SessionScope> scope, OwnerValidator validateOwner = {});

    // The owner's stored messages of the conversation, newest first.
    QCoro::Task<MoodleResult<QList<Message>>> getLocalMessages(qint64 conversationId);
    // The owner's stored conversations, latest last message first, those without one last.
    // A stored conversation carries at most its last message.
    QCoro::Task<MoodleResult<QList<Conversation>>> getLocalConversations();
    // When the metadata entry `key` was written; nothing when there is none.
    QCoro::Task<MoodleResult<std::optional<DateTime>>> savedAt(QString key);

    // Fetches one page of the conversation (50 from `offset`, newest first) and stores it.
    // The newest page (offset 0) also prunes: when it is not full, every stored message of
    // the conversation missing from it goes; when it is full, only missing ones newer than
    // its oldest message. Then it writes "messages_<id>". Returns the page as fetched.
    QCoro::Task<MoodleResult<MoodlePage<Message>>> syncMessagesPage(qint64 conversationId, qint64 offset = 0);

    // The polling run: the first page of the conversation list, or the whole list when the
    // last full one is 15 minutes old (or in the future, or unknown); merged into the store
    // (conversations that vanished go only with a whole list), then the new messages of
    // every changed conversation walked back to the last walk's newest message, by two
    // workers. Per-conversation markers make an unchanged conversation cost nothing.
    QCoro::Task<MoodleResult<ConversationSyncResult>> pollConversations();
    // The same run, always with the whole list; then the stored conversations.
    QCoro::Task<MoodleResult<QList<Conversation>>> syncRecentConversations();
    // The whole list merged (vanished conversations deleted) and "conversations" written;
    // no history walk. Then the stored conversations.
    QCoro::Task<MoodleResult<QList<Conversation>>> syncConversations();

    // Row conversions.
    static OfflineMessage toOfflineMessage(const Message &message, qint64 conversationId, OwnerId owner);
    static Message fromOfflineMessage(const OfflineMessage &row);
    // membersJson: [{"id", "fullname", "profileimageurl", "isonline", "isblocked"} …];
    // lastMessageJson: {"id", "useridfrom", "text", "timecreated"} or null.
    static OfflineConversation toOfflineConversation(const Conversation &conversation, OwnerId owner);
    // Fails when a stored JSON text does not read as its shape.
    static MoodleResult<Conversation> fromOfflineConversation(const OfflineConversation &row);

private:
    struct Merge {
        // For every fetched conversation that was stored: the id of its stored last message.
        std::map<qint64, std::optional<qint64>> previousLastIds;
        std::map<qint64, qint64> previousUnread;
    };
    struct HistoryWalk;

    QCoro::Task<> validateOwner();
    QCoro::Task<> ensureCurrent(SessionSnapshot snapshot);
    // The owner check, then `write` in one transaction that first checks the session, then
    // the check once more.
    QCoro::Task<MoodleResult<Unit>> writeForSession(SessionSnapshot snapshot,
                                                    std::function<storage::StoreResult<Unit>()> write);
    QCoro::Task<MoodleResult<Merge>> mergeConversations(SessionSnapshot snapshot, QList<Conversation> conversations,
                                                        bool full);
    QCoro::Task<MoodleResult<ConversationSyncResult>> syncRecent(bool allowIncremental);
    QCoro::Task<> historyWorker(std::shared_ptr<HistoryWalk> walk);
    QCoro::Task<bool> walkHistory(std::shared_ptr<HistoryWalk> walk, Conversation conversation);

    std::shared_ptr<storage::ObjectStore> m_store;
    std::shared_ptr<ElearningApiClient> m_client;
    std::shared_ptr<SessionScope> m_scope;
    OwnerValidator m_validateOwner;
};

// The application's repository over the open store, the Moodle client and the session
// scope. Disposed when nobody holds it, and by logout. Reading it before the store is open
// throws std::runtime_error "Local database is not initialized yet".
extern const state::Provider<MessengerRepository> messengerRepositoryProvider;

} // namespace kelmor
