/*
 * Sets up a messenger repository over a real object store opened under the test directory, and
 * lets tests seed and inspect that store without going through the repository. Seeding turns model
 * objects into offline rows with the repository's own converters, then writes them in
 * transactions. The seeding and reading helpers both map the numeric owner through the same
 * ownerOf call, so a test must pass the same number to both to find its rows.
 */
#include "support/owner_ids.h"
#include "messenger_fixture.h"

#include "core/storage/app_database_provider.h"

#include <algorithm>

namespace kelmor::testing {

void MessengerFixture::SetUp()
{
    MoodleFixture::SetUp();
    signIn();
    auto opened = storage::ObjectStore::open(dir.filePath(QStringLiteral("store")), QStringLiteral("messenger"),
                                             appCollectionSchemas());
    // A fatal assertion returns from SetUp here, so after a failed open the database, api and
    // repository are not assigned.
    ASSERT_TRUE(opened) << opened.error().toString().toStdString();
    database = opened.value();
    api = makeClient();
    repository = std::make_shared<MessengerRepository>(database, api, scope);
}

void MessengerFixture::TearDown()
{
    // The fixture drops its repository and client references first, then lets pending events run
    // while the store is still open. Closing the store earlier would let those events run against
    // a closed database.
    repository.reset();
    api.reset();
    drainEvents();
    // Null when SetUp stopped before the store was assigned; TearDown still runs in that case.
    if (database)
        database->close();
    MoodleFixture::TearDown();
}

void MessengerFixture::seedConversations(qint64 owner, const QList<Conversation> &conversations)
{
    // Each conversation gets its own transaction, so a failed write leaves earlier rows stored.
    // The assertion in putConversationRow returns only from that helper, and this loop goes on.
    for (const Conversation &conversation : conversations)
        putConversationRow(MessengerRepository::toOfflineConversation(conversation, kelmor::testing::ownerOf(owner)));
}

void MessengerFixture::putConversationRow(OfflineConversation row)
{
    const auto written = database->writeTxn([&]() -> storage::StoreResult<Unit> {
        auto put = database->collection<OfflineConversation>().put(row);
        if (!put)
            return storage::StoreResult<Unit>::fail(put.error());
        return storage::storeOk();
    });
    ASSERT_TRUE(written) << written.error().toString().toStdString();
}

void MessengerFixture::seedMessages(qint64 owner, qint64 conversationId, const QList<Message> &messages)
{
    QList<OfflineMessage> rows;
    for (const Message &message : messages)
        rows << MessengerRepository::toOfflineMessage(message, conversationId, kelmor::testing::ownerOf(owner));
    // All rows go in through one putAll in a single transaction, unlike the conversations.
    const auto written = database->writeTxn([&]() { return database->collection<OfflineMessage>().putAll(rows); });
    ASSERT_TRUE(written) << written.error().toString().toStdString();
}

void MessengerFixture::clearStore()
{
    const auto cleared = database->writeTxn([&]() -> storage::StoreResult<Unit> {
        // No owner filter applies here. If clearing messages fails, the lambda returns before
        // conversations are touched.
        if (auto messages = database->collection<OfflineMessage>().clear(); !messages)
            return storage::StoreResult<Unit>::fail(messages.error());
        if (auto conversations = database->collection<OfflineConversation>().clear(); !conversations)
            return storage::StoreResult<Unit>::fail(conversations.error());
        return storage::storeOk();
    });
    ASSERT_TRUE(cleared);
}

QList<qint64> MessengerFixture::storedMessageIds(qint64 owner, qint64 conversationId) const
{
    QList<qint64> ids;
    const auto rows = database->collection<OfflineMessage>().query().conversationIdEqualTo(kelmor::testing::ownerOf(owner), conversationId).findAll();
    for (const OfflineMessage &row : rows.value())
        ids << row.messageId.value_or(0);
    // Sorting makes the result independent of query order. A row without an id counts as 0, so ids
    // 7, none and 3 come back as 0, 3, 7.
    std::sort(ids.begin(), ids.end());
    return ids;
}

QList<qint64> MessengerFixture::storedConversationIds(qint64 owner) const
{
    QList<qint64> ids;
    const auto rows = database->collection<OfflineConversation>().query().ownerStudentIdEqualTo(kelmor::testing::ownerOf(owner)).findAll();
    for (const OfflineConversation &row : rows.value())
        ids << row.conversationId.value_or(0);
    std::sort(ids.begin(), ids.end());
    return ids;
}

QList<qint64> MessengerFixture::messageIds(const QList<Message> &messages)
{
    // Unlike the stored id helpers, this keeps input order and duplicates, so tests can check
    // ordering: 5, 2, 5 stays 5, 2, 5.
    QList<qint64> ids;
    for (const Message &message : messages)
        ids << message.id;
    return ids;
}

QList<qint64> MessengerFixture::conversationIds(const QList<Conversation> &conversations)
{
    QList<qint64> ids;
    for (const Conversation &conversation : conversations)
        ids << conversation.id;
    return ids;
}

} // namespace kelmor::testing
