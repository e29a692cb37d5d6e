// The messenger repository's conversation sync: the conversation list merged into the
// store, then the message histories behind it walked back to what is already stored.

#include "features/elearning/messenger/messenger_repository.h"

#include "core/auth/session_scope.h"
#include "core/json/json_reader.h"
#include "core/logging/log.h"
#include "core/storage/collection.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/messenger/messenger_api.h"
#include "features/elearning/messenger/messaging_reading.h"
#include "features/elearning/messenger/messenger_schema.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <set>

namespace kelmor {

namespace {

const QString kListMarker = QStringLiteral("conversations");
const QString kHeadKey = QStringLiteral("conversation_history_head");

QString historyKey(qint64 conversationId)
{
    return QStringLiteral("history_") + QString::number(conversationId);
}

std::string headKey(qint64 conversationId)
{
    return std::to_string(conversationId);
}

// Decides in mergeConversations whether a fetched conversation needs writing at all. The row id is
// left out, because a freshly built row does not carry the store's id yet and would otherwise
// differ from its stored twin.
bool sameStoredValues(const OfflineConversation &stored, const OfflineConversation &fresh)
{
    return stored.membersJson == fresh.membersJson && stored.lastMessageJson == fresh.lastMessageJson
        && stored.unreadCount == fresh.unreadCount && stored.isRead == fresh.isRead
        && stored.lastMessageTime == fresh.lastMessageTime;
}

// Whether the new heads are exactly the stored ones (none stored counts as empty).
bool sameHeads(const Json &fresh, const Json *stored)
{
    // A null `stored` has size 0, so a non-empty `fresh` is refused here and an empty one skips
    // the loop; the dereference below is thus never reached with null. With equal sizes, finding
    // each fresh key among the stored ones also rules out extra stored keys: {7, 9} against {7, 8}
    // fails at 9.
    const std::size_t storedCount = stored ? stored->size() : 0;
    if (fresh.size() != storedCount)
        return false;
    for (auto it = fresh.begin(); it != fresh.end(); ++it) {
        const Json *old = json::present(*stored, it.key().c_str());
        if (!old || moodle_values::wholeNumber(*old) != moodle_values::wholeNumber(it.value()))
            return false;
    }
    return true;
}

} // namespace

// What the two history workers of one run share. The position is read and advanced
// without a wait in between, so no conversation is taken twice.
struct MessengerRepository::HistoryWalk {
    explicit HistoryWalk(SessionSnapshot s)
        : snapshot(std::move(s))
    {
    }

    SessionSnapshot snapshot;
    // Conversations whose history has to be walked. syncRecent fills it before the workers start,
    // and puts in just those that have a last message, which the workers rely on when they read
    // its id.
    QList<Conversation> queue;
    qsizetype position = 0;
    // The message id at which a walk may stop, by conversation id. An empty value means no known
    // stopping point, and walkHistory then takes a single page.
    std::map<qint64, std::optional<qint64>> startIds;
    // The conversations near the top of the fetched list, at most kRecentConversations of them.
    // Heads are remembered for these alone, which bounds the size of the head entry.
    std::set<qint64> recent;
    // Last message ids of the recent conversations whose history is known to be complete, keyed by
    // the conversation id as text. It starts empty in each run, so a head that is not entered
    // again is forgotten.
    Json newHeads = Json::object();
};

// --- Merge ------------------------------------------------------------------------------

QCoro::Task<MoodleResult<MessengerRepository::Merge>> MessengerRepository::mergeConversations(
    SessionSnapshot snapshot, QList<Conversation> conversations, bool full)
{
    using R = MoodleResult<Merge>;
    QCoro::Task<> checking = ensureCurrent(snapshot);
    co_await std::move(checking);
    const OwnerId owner = snapshot.owner();
    const storage::Collection<OfflineConversation> collection = m_store->collection<OfflineConversation>();

    QList<OfflineConversation> loaded;
    // A full merge needs all rows of the owner, because it also looks for conversations that are
    // gone from Moodle. A partial merge looks up just the fetched ids; the rest of the store is
    // neither read nor judged.
    if (full) {
        auto rows = collection.query().ownerStudentIdEqualTo(owner).findAll();
        if (!rows)
            co_return R::fail(MoodleFailure::fromStoreError(rows.error()));
        loaded = std::move(rows).value();
    } else {
        QList<qint64> ids;
        for (const Conversation &conversation : conversations)
            ids.append(conversation.id);
        // The lookup takes two parallel lists, so the owner is repeated once for each id. An id
        // without a stored row comes back as an empty optional and is skipped below.
        auto rows = getAllByConversationIdOwnerStudentId(collection, ids, QList<OwnerId>(ids.size(), owner));
        if (!rows)
            co_return R::fail(MoodleFailure::fromStoreError(rows.error()));
        for (const std::optional<OfflineConversation> &row : rows.value()) {
            if (row)
                loaded.append(*row);
        }
    }

    std::map<qint64, OfflineConversation> stored;
    for (const OfflineConversation &row : std::as_const(loaded))
        stored.emplace(row.conversationId.value_or(0), row);
    std::set<qint64> fetchedIds;
    for (const Conversation &conversation : conversations)
        fetchedIds.insert(conversation.id);
    // Stored conversations missing from a full list are to be deleted: with 4, 7 and 9 stored and
    // 7 and 9 fetched, 4 goes. An empty full list therefore removes all rows of the owner. After a
    // partial fetch this stays empty, since a conversation beyond the first page is not gone.
    QList<OfflineConversation> vanished;
    if (full) {
        for (const OfflineConversation &row : std::as_const(loaded)) {
            if (fetchedIds.count(row.conversationId.value_or(0)) == 0)
                vanished.append(row);
        }
    }

    Merge merge;
    QList<OfflineConversation> conversationRows;
    QList<OfflineMessage> messageRows;
    for (const Conversation &conversation : conversations) {
        OfflineConversation row = toOfflineConversation(conversation, owner);
        const auto existing = stored.find(conversation.id);
        if (existing != stored.end()) {
            // Both old values are noted before the comparison below can skip the conversation, so
            // unchanged ones are reported too. A conversation that was not stored gets no entry,
            // and syncRecent reads that absence as "new"; an entry with an empty id means the row
            // existed but gave no last message id.
            merge.previousUnread[conversation.id] = existing->second.unreadCount.value_or(0);
            merge.previousLastIds[conversation.id] = messaging_reading::storedLastMessageId(existing->second);
            if (sameStoredValues(existing->second, row))
                continue;
            // The fresh row takes over the stored row's id, so putAll writes to the existing
            // record and the conversation does not end up with two rows.
            row.id = existing->second.id;
        }
        conversationRows.append(row);
        // The messages that came along with the list are stored for new and changed conversations;
        // an unchanged one has left the loop by now.
        for (const Message &message : conversation.messages)
            messageRows.append(toOfflineMessage(message, conversation.id, owner));
    }

    if (!conversationRows.isEmpty() || !vanished.isEmpty()) {
        const std::shared_ptr<storage::ObjectStore> store = m_store;
        // The lambda refers to locals of this coroutine, which is sound because the write is
        // awaited before they go out of scope. Each step returns on its first error, so a failed
        // put keeps the deletions from running.
        QCoro::Task<MoodleResult<Unit>> writing = writeForSession(snapshot, [&]() -> storage::StoreResult<Unit> {
            if (auto put = collection.putAll(conversationRows); !put)
                return put;
            if (auto put = store->collection<OfflineMessage>().putAll(messageRows); !put)
                return put;
            // A vanished conversation loses its messages first and its own row afterwards. The
            // deletion of messages is bound to the owner as well, so another account's copy of the
            // same conversation stays.
            QList<qint64> vanishedIds;
            for (const OfflineConversation &row : std::as_const(vanished)) {
                auto removed = store->collection<OfflineMessage>()
                                   .query()
                                   .conversationIdEqualTo(owner, row.conversationId.value_or(0))
                                   .deleteAll();
                if (!removed)
                    return storage::StoreResult<Unit>::fail(removed.error());
                vanishedIds.append(row.id);
            }
            if (auto removed = collection.deleteAllById(vanishedIds); !removed)
                return storage::StoreResult<Unit>::fail(removed.error());
            return storage::storeOk();
        });
        const MoodleResult<Unit> written = co_await std::move(writing);
        if (written.isError())
            co_return R::fail(written.error());
    } else {
        // Without a write there is no session check from writeForSession, so the session is
        // checked here; the store was read and the result built for the session in `snapshot`.
        QCoro::Task<> rechecking = ensureCurrent(snapshot);
        co_await std::move(rechecking);
    }
    co_return R::ok(std::move(merge));
}

// --- Entry points -----------------------------------------------------------------------

QCoro::Task<MoodleResult<ConversationSyncResult>> MessengerRepository::pollConversations()
{
    // A poll may settle for the first page of conversations; syncRecent decides by the age of the
    // last full list.
    return syncRecent(true);
}

QCoro::Task<MoodleResult<QList<Conversation>>> MessengerRepository::syncRecentConversations()
{
    using R = MoodleResult<QList<Conversation>>;
    const std::shared_ptr<MessengerRepository> self = shared_from_this();
    // Passing false forces the full list and also walks the histories. The fetched conversations
    // in the result are not used: the answer is read back from the store once the merge is in
    // place.
    QCoro::Task<MoodleResult<ConversationSyncResult>> running = syncRecent(false);
    const MoodleResult<ConversationSyncResult> run = co_await std::move(running);
    if (run.isError())
        co_return R::fail(run.error());
    QCoro::Task<R> reading = getLocalConversations();
    co_return co_await std::move(reading);
}

QCoro::Task<MoodleResult<QList<Conversation>>> MessengerRepository::syncConversations()
{
    using R = MoodleResult<QList<Conversation>>;
    const std::shared_ptr<MessengerRepository> self = shared_from_this();
    // Taken before the first wait, so everything fetched below is tied to the session that asked
    // for it, even if the user changes meanwhile.
    const SessionSnapshot snapshot = m_scope->requireSnapshot();
    QCoro::Task<MoodleResult<QList<Conversation>>> fetching = m_client->roomApi<MessengerApi>().getAllConversations();
    const MoodleResult<QList<Conversation>> fetched = co_await std::move(fetching);
    if (fetched.isError())
        co_return R::fail(fetched.error());
    // Merges the full list without walking any history. The head entry is not touched either, so
    // this sync does not postpone the next full list of a poll.
    QCoro::Task<MoodleResult<Merge>> merging = mergeConversations(snapshot, fetched.value(), true);
    const MoodleResult<Merge> merged = co_await std::move(merging);
    if (merged.isError())
        co_return R::fail(merged.error());
    QCoro::Task<> checking = ensureCurrent(snapshot);
    co_await std::move(checking);
    // Written after a successful merge, never before it, so the marker cannot stand for a list
    // that failed to reach the store. Its data is an empty object; the entry itself is the
    // message.
    QCoro::Task<MoodleResult<Unit>> marking = m_client->cacheReadMetadata(kListMarker, Json::object(), snapshot);
    const MoodleResult<Unit> marked = co_await std::move(marking);
    if (marked.isError())
        co_return R::fail(marked.error());
    QCoro::Task<R> reading = getLocalConversations();
    co_return co_await std::move(reading);
}

// --- The run ----------------------------------------------------------------------------

QCoro::Task<MoodleResult<ConversationSyncResult>> MessengerRepository::syncRecent(bool allowIncremental)
{
    using R = MoodleResult<ConversationSyncResult>;
    const std::shared_ptr<MessengerRepository> self = shared_from_this();
    const SessionSnapshot snapshot = m_scope->requireSnapshot();

    QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> reading = m_client->readMetadata(kHeadKey);
    const MoodleResult<std::optional<MoodleMetadataSnapshot>> head = co_await std::move(reading);
    if (head.isError())
        co_return R::fail(head.error());
    QCoro::Task<> checking = ensureCurrent(snapshot);
    co_await std::move(checking);
    const Json headData = head.value() ? head.value()->data : Json::object();
    // Stays empty when no head was stored, when it has no "fullAt" or when the text does not parse
    // as a time. Each of these leads to a full list below.
    std::optional<DateTime> fullAt;
    if (const auto it = headData.find("fullAt"); it != headData.end())
        fullAt = DateTime::tryParse(moodle_values::textForm(*it));

    bool full = !allowIncremental || !fullAt;
    if (!full) {
        // A negative age means the clock was set back: a full list noted at 12:00 and a clock now
        // at 11:50 give minus ten minutes. Without that test polls would stay partial until the
        // clock had caught up and the interval had passed again.
        const Duration age = m_client->now().difference(*fullAt);
        full = age < Duration::zero() || age >= kFullListInterval;
    }

    QList<Conversation> conversations;
    if (full) {
        QCoro::Task<MoodleResult<QList<Conversation>>> fetching = m_client->roomApi<MessengerApi>().getAllConversations();
        const MoodleResult<QList<Conversation>> fetched = co_await std::move(fetching);
        if (fetched.isError())
            co_return R::fail(fetched.error());
        conversations = fetched.value();
    } else {
        // Called with its defaults, so this asks for at most 50 conversations from offset 0.
        QCoro::Task<MoodleResult<MoodlePage<Conversation>>> fetching = m_client->roomApi<MessengerApi>().getConversationsPage();
        const MoodleResult<MoodlePage<Conversation>> fetched = co_await std::move(fetching);
        if (fetched.isError())
            co_return R::fail(fetched.error());
        conversations = fetched.value().items;
    }

    QCoro::Task<MoodleResult<Merge>> merging = mergeConversations(snapshot, conversations, full);
    const MoodleResult<Merge> merged = co_await std::move(merging);
    if (merged.isError())
        co_return R::fail(merged.error());
    const Merge &merge = merged.value();

    if (full) {
        QCoro::Task<MoodleResult<Unit>> marking = m_client->cacheReadMetadata(kListMarker, Json::object(), snapshot);
        const MoodleResult<Unit> marked = co_await std::move(marking);
        if (marked.isError())
            co_return R::fail(marked.error());
        QCoro::Task<> rechecking = ensureCurrent(snapshot);
        co_await std::move(rechecking);
    }

    // Points into `headData`, which lives unchanged until the end of this coroutine, so the
    // pointer survives the waits below. Anything but an object counts as no heads at all.
    const Json *storedHeads = json::present(headData, "heads");
    if (storedHeads && !storedHeads->is_object())
        storedHeads = nullptr;
    auto walk = std::make_shared<HistoryWalk>(snapshot);
    for (qsizetype i = 0; i < conversations.size() && i < kRecentConversations; ++i)
        walk->recent.insert(conversations[i].id);

    for (const Conversation &conversation : std::as_const(conversations)) {
        const std::optional<Message> last = conversation.lastMessage();
        if (!last)
            continue;
        const std::string key = headKey(conversation.id);
        const bool recent = walk->recent.count(conversation.id) != 0;
        // The comparison has to use the ids noted before the merge. The store already holds the
        // new last message by now, so asking it again would make each conversation look unchanged.
        const auto previous = merge.previousLastIds.find(conversation.id);
        const bool wasStored = previous != merge.previousLastIds.end();
        // The cheap way out, without a metadata read: the old row, Moodle and the stored head all
        // name the same last message, say 810. If one of them differs or is missing, the
        // conversation's own history entry decides.
        if (wasStored && previous->second == last->id && storedHeads) {
            const Json *storedHead = json::present(*storedHeads, key.c_str());
            if (storedHead && moodle_values::wholeNumber(*storedHead) == last->id) {
                // Entered again because `newHeads` replaces the stored heads as a whole; a recent
                // conversation left out here would lose its shortcut in the next run.
                if (recent)
                    walk->newHeads[key] = last->id;
                continue;
            }
        }
        QCoro::Task<MoodleResult<std::optional<MoodleMetadataSnapshot>>> readingHistory =
            m_client->readMetadata(historyKey(conversation.id));
        const MoodleResult<std::optional<MoodleMetadataSnapshot>> history = co_await std::move(readingHistory);
        if (history.isError())
            co_return R::fail(history.error());
        QCoro::Task<> historyChecked = ensureCurrent(snapshot);
        co_await std::move(historyChecked);
        // The last message id up to which an earlier walk was completed. It can lag behind the
        // stored row: if the merge stored 812 but the walk then failed, the entry still says 810,
        // and the next run sees the difference and walks again.
        std::optional<qint64> walked;
        if (history.value()) {
            if (const Json *id = json::present(history.value()->data, "lastMessageId"))
                walked = moodle_values::wholeNumber(*id);
        }
        // Matching ids are not enough without a stored row. A full merge deletes the messages of a
        // vanished conversation but leaves its history entry, so a conversation that comes back
        // has to be walked again.
        if (walked == last->id && wasStored) {
            if (recent)
                walk->newHeads[key] = last->id;
            continue;
        }
        walk->queue.append(conversation);
        // The completed walk is preferred to the stored row, since messages after it may be
        // missing: with a walk up to 700, a stored last id of 720 and 725 on Moodle, the walk goes
        // back to 700. Neither being known leaves the start empty.
        walk->startIds[conversation.id] = walked ? walked : (wasStored ? previous->second : std::nullopt);
    }

    // QCoro tasks start when they are called, so both workers are under way before the first is
    // awaited, and up to two histories load side by side.
    QCoro::Task<> first = historyWorker(walk);
    QCoro::Task<> second = historyWorker(walk);
    co_await std::move(first);
    co_await std::move(second);
    // The workers end quietly when the session changes, so this check keeps a run cut short from
    // writing its heads.
    QCoro::Task<> walked = ensureCurrent(snapshot);
    co_await std::move(walked);

    ConversationSyncResult result{conversations, merge.previousUnread};
    // A partial run that changed no head has nothing to save. A full run always goes on, because
    // its new "fullAt" has to be stored.
    if (!full && sameHeads(walk->newHeads, storedHeads))
        co_return R::ok(std::move(result));

    Json newHead = Json::object();
    if (full)
        newHead["fullAt"] = json::toStd(m_client->now().toUtc().toIso8601String());
    else
        newHead["fullAt"] = headData.contains("fullAt") ? headData.at("fullAt") : Json(nullptr);
    newHead["heads"] = walk->newHeads;
    QCoro::Task<MoodleResult<Unit>> writing = m_client->cacheReadMetadata(kHeadKey, std::move(newHead), snapshot);
    const MoodleResult<Unit> written = co_await std::move(writing);
    if (written.isError())
        co_return R::fail(written.error());
    QCoro::Task<> finished = ensureCurrent(snapshot);
    co_await std::move(finished);
    co_return R::ok(std::move(result));
}

// --- History walks ----------------------------------------------------------------------

QCoro::Task<> MessengerRepository::historyWorker(std::shared_ptr<HistoryWalk> walk)
{
    while (walk->position < walk->queue.size() && m_scope->isCurrent(walk->snapshot)) {
        // Copied out of the queue, with the position advanced before the first wait, so the other
        // worker continues with the next conversation.
        const Conversation conversation = walk->queue[walk->position++];
        try {
            QCoro::Task<bool> walking = walkHistory(walk, conversation);
            const bool completed = co_await std::move(walking);
            // An abandoned walk leaves no head, so the shortcut in syncRecent cannot skip this
            // conversation next time.
            if (completed && walk->recent.count(conversation.id) != 0)
                walk->newHeads[headKey(conversation.id)] = conversation.lastMessage()->id;
        } catch (const std::exception &error) {
            // The next run queues it again.
            qCDebug(lcMessenger).noquote() << "history walk of" << conversation.id << "abandoned:" << error.what();
        }
    }
}

QCoro::Task<bool> MessengerRepository::walkHistory(std::shared_ptr<HistoryWalk> walk, Conversation conversation)
{
    const std::optional<qint64> start = walk->startIds[conversation.id];
    // Ids met on earlier pages of this walk. Offsets count from the newest message, so one
    // arriving between two requests shifts the rest by one, and the message last seen at position
    // 49 returns at 50. The walk gives up on such a repeat and leaves its history entry as it was.
    std::set<qint64> seen;
    qint64 offset = 0;
    while (m_scope->isCurrent(walk->snapshot)) {
        QCoro::Task<MoodleResult<MoodlePage<Message>>> syncing = syncMessagesPage(conversation.id, offset);
        const MoodleResult<MoodlePage<Message>> page = co_await std::move(syncing);
        if (page.isError()) {
            qCDebug(lcMessenger).noquote() << "history walk of" << conversation.id
                                           << "abandoned:" << page.error().toString();
            co_return false;
        }
        bool reachedStart = false;
        for (const Message &message : page.value().items) {
            if (!seen.insert(message.id).second) {
                qCDebug(lcMessenger).noquote() << "history walk of" << conversation.id
                                               << "abandoned: Overlapping message pages";
                co_return false;
            }
            reachedStart = reachedStart || (start && message.id == *start);
        }
        // Three ways to finish: a page that is not full is the end of the history, a walk without
        // a start takes the newest page alone, and otherwise the start message has been met. If
        // that message no longer appears in the replies, the walk runs on to the end of the
        // history.
        if (!page.value().isFull() || !start || reachedStart)
            break;
        offset = page.value().nextOffset();
    }
    // The loop also ends when the session is no longer current, which is not a finished walk; the
    // check therefore comes before the mark.
    QCoro::Task<> checking = ensureCurrent(walk->snapshot);
    co_await std::move(checking);
    // Records the last message known when the list was fetched, not the newest one seen by the
    // walk. A message that arrived later gives a different last id in the next run and is handled
    // there.
    QCoro::Task<MoodleResult<Unit>> marking =
        m_client->cacheReadMetadata(historyKey(conversation.id), Json{{"lastMessageId", conversation.lastMessage()->id}},
                                    walk->snapshot);
    const MoodleResult<Unit> marked = co_await std::move(marking);
    // If the mark was not stored, the walk counts as incomplete, so no head is entered for a
    // history that has no matching entry.
    co_return marked.isOk();
}

} // namespace kelmor
