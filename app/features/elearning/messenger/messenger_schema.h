#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"
#include "features/elearning/messenger/message_text.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// A messenger conversation kept for reading without a network.
struct OfflineConversation {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    std::optional<qint64> conversationId;
    std::optional<qint64> unreadCount;
    bool isRead = false;
    std::optional<QString> membersJson;
    std::optional<QString> lastMessageJson; // null when the conversation came without messages
    std::optional<qint64> lastMessageTime;  // seconds since the epoch; 0 when there is none

    static const storage::CollectionSchema<OfflineConversation> &schema();
    bool operator==(const OfflineConversation &) const = default;
};

// A message kept for reading without a network. Its plain text (`cleanText`) is computed
// from `text` and stored on every write; it is never read back into the object.
struct OfflineMessage {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    std::optional<qint64> messageId;
    std::optional<qint64> conversationId;
    std::optional<qint64> userIdFrom;
    std::optional<QString> text; // HTML as the site sent it
    std::optional<qint64> timeCreated;

    QString cleanText() const;

    static const storage::CollectionSchema<OfflineMessage> &schema();
    bool operator==(const OfflineMessage &) const = default;
};

class OfflineConversationQuery : public storage::OwnerQuery<OfflineConversation, OfflineConversationQuery> {
public:
    using OwnerQuery::OwnerQuery;
    // Latest activity first.
    OfflineConversationQuery sortByLastMessageTimeDesc() const { return sortByDesc(QStringLiteral("lastMessageTime")); }
};

class OfflineMessageQuery : public storage::OwnerQuery<OfflineMessage, OfflineMessageQuery> {
public:
    using OwnerQuery::OwnerQuery;
    // The owner's messages of that conversation; another owner's copy of the same
    // conversation is never reached.
    OfflineMessageQuery conversationIdEqualTo(OwnerId ownerStudentId, qint64 conversationId) const
    {
        return ownerStudentIdEqualTo(ownerStudentId).equalTo(QStringLiteral("conversationId"), conversationId);
    }
    // Messages created after `timeCreated`, or at it too when `include` is set.
    OfflineMessageQuery timeCreatedGreaterThan(qint64 timeCreated, bool include = true) const
    {
        return greaterThan(QStringLiteral("timeCreated"), timeCreated, include);
    }
    // Newest first.
    OfflineMessageQuery sortByTimeCreatedDesc() const { return sortByDesc(QStringLiteral("timeCreated")); }
};

namespace storage {
template <>
struct QueryTraits<OfflineConversation> {
    using Query = OfflineConversationQuery;
};
template <>
struct QueryTraits<OfflineMessage> {
    using Query = OfflineMessageQuery;
};
} // namespace storage

// One entry per position: the conversation keyed by the i-th conversation id and the i-th
// owner, or nothing. Both lists have the same length.
storage::StoreResult<QList<std::optional<OfflineConversation>>>
getAllByConversationIdOwnerStudentId(const storage::Collection<OfflineConversation> &conversations,
                                     const QList<qint64> &conversationIds, const QList<OwnerId> &ownerStudentIds);

} // namespace kelmor
