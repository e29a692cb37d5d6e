/*
 * Describes the two stored row types to the object store and adds a lookup that reads
 * conversations by paired ids and owners. Each schema is a function-local static, built on the
 * first call and returned by reference afterwards. The property and index names given here are the
 * strings by which the query classes filter and sort, so a renamed property has to change in both
 * places.
 */
#include "features/elearning/messenger/messenger_schema.h"

#include "core/storage/schema_builder.h"

#include <stdexcept>

namespace kelmor {

using namespace storage;

// Computed from the HTML on each call and not cached in the object, so a change to `text` shows at
// once. The stored column follows at the next write.
QString OfflineMessage::cleanText() const
{
    return messageCleanText(text);
}

namespace {
// A free function because derivedText takes the function to call as a template argument.
QString storedCleanText(const OfflineMessage &message)
{
    return message.cleanText();
}
} // namespace

const CollectionSchema<OfflineConversation> &OfflineConversation::schema()
{
    static const CollectionSchema<OfflineConversation> schema =
        CollectionSchemaBuilder<OfflineConversation>(QStringLiteral("OfflineConversation"), &OfflineConversation::id)
            .property<&OfflineConversation::conversationId>(QStringLiteral("conversationId"))
            .property<&OfflineConversation::isRead>(QStringLiteral("isRead"))
            .property<&OfflineConversation::lastMessageJson>(QStringLiteral("lastMessageJson"))
            .property<&OfflineConversation::lastMessageTime>(QStringLiteral("lastMessageTime"))
            .property<&OfflineConversation::membersJson>(QStringLiteral("membersJson"))
            .property<&OfflineConversation::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&OfflineConversation::unreadCount>(QStringLiteral("unreadCount"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .index(QStringLiteral("conversationId_ownerStudentId"),
                   {QStringLiteral("conversationId"), QStringLiteral("ownerStudentId")}, true, true)
            .build();
    return schema;
}

const CollectionSchema<OfflineMessage> &OfflineMessage::schema()
{
    static const CollectionSchema<OfflineMessage> schema =
        CollectionSchemaBuilder<OfflineMessage>(QStringLiteral("OfflineMessage"), &OfflineMessage::id)
            .derivedText<&storedCleanText>(QStringLiteral("cleanText"))
            .property<&OfflineMessage::conversationId>(QStringLiteral("conversationId"))
            .property<&OfflineMessage::messageId>(QStringLiteral("messageId"))
            .property<&OfflineMessage::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&OfflineMessage::text>(QStringLiteral("text"))
            .property<&OfflineMessage::timeCreated>(QStringLiteral("timeCreated"))
            .property<&OfflineMessage::userIdFrom>(QStringLiteral("userIdFrom"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .index(QStringLiteral("messageId_ownerStudentId"),
                   {QStringLiteral("messageId"), QStringLiteral("ownerStudentId")}, true, true)
            .index(QStringLiteral("conversationId"), {QStringLiteral("conversationId")})
            .build();
    return schema;
}



StoreResult<QList<std::optional<OfflineConversation>>>
getAllByConversationIdOwnerStudentId(const Collection<OfflineConversation> &conversations,
                                     const QList<qint64> &conversationIds, const QList<OwnerId> &ownerStudentIds)
{
    using R = StoreResult<QList<std::optional<OfflineConversation>>>;
    // The loop below indexes both lists with one counter, so a shorter owner list would be read
    // past its end. Lists of unequal length are a mistake of the caller and throw, while trouble
    // in the store comes back as a result.
    if (conversationIds.size() != ownerStudentIds.size())
        throw std::logic_error("getAllByConversationIdOwnerStudentId: the key lists differ in length");
    QList<std::optional<OfflineConversation>> out;
    out.reserve(conversationIds.size());
    for (qsizetype i = 0; i < conversationIds.size(); ++i) {
        auto row = conversations.query()
                       .ownerStudentIdEqualTo(ownerStudentIds[i])
                       .equalTo(QStringLiteral("conversationId"), conversationIds[i])
                       .findFirst();
        // One failed read gives up the whole call; rows already collected are dropped, so a caller
        // does not get a partial list.
        if (!row)
            return R::fail(row.error());
        // A missing row is appended as an empty optional, which keeps positions aligned with the
        // input. With ids 7, 9, 7 for one owner and only 7 stored, the result is row, nothing,
        // row; a repeated id is simply queried again.
        out.append(std::move(row.value()));
    }
    return R::ok(std::move(out));
}

} // namespace kelmor
