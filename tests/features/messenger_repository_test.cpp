// The messenger repository over a real store: stored rows and their conversions, the local
// reads, and one page of a conversation with the pruning of what vanished on the server.

#include "messenger_fixture.h"

#include "core/async/stale_session_exception.h"
#include "core/storage/app_database_provider.h"
#include "features/elearning/messenger/messaging_cache_policy.h"
#include "support/owner_ids.h"
#include "support/printers.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;

namespace {

using FakeJson = MoodleFake::Json;

using kelmor::testing::kMessages;

// Tests the messenger repository against a real object store and canned answers from the fake
// site. Conversations and messages go in through the seeding helpers or a synced page, and come
// back through the repository's local reads or straight from the store. The pruning rule is
// checked first on its own, as a plain function, and then through whole page syncs next to rows of
// another conversation and another owner. The session tests change the signed-in user while a page
// is on its way and expect the store to stay as it was.
class MessengerRepositoryTest : public kelmor::testing::MessengerFixture {
protected:
    // The site answers every page of messages with these, as a page of `limitnum`.
    void answerMessages(std::vector<FakeJson> page)
    {
        // The reply ignores the offset in the request, so the same messages can serve as the
        // newest page or as an older one. The page is captured by value because the handler
        // outlives this call.
        moodle->function(kMessages, [page](const MoodleFake::Call &, const MoodleFake::User &) {
            return FakeJson{{"id", 701}, {"members", FakeJson::array()}, {"messages", page}};
        });
    }
};

// A task that finishes at once, for a hook that must return something to await but has nothing to
// wait for.
QCoro::Task<> nothingToWaitFor()
{
    co_return;
}

FakeJson message(std::int64_t id, std::int64_t time)
{
    return FakeJson{{"id", id}, {"useridfrom", 3101}, {"text", "<p>№" + std::to_string(id) + "</p>"}, {"timecreated", time}};
}

} // namespace

TEST(MessagingCachePolicyTest, AStoredMessageGoesOnlyWhenThePageProvesItVanished)
{
    // In the table, 5 is on the page and 7 is not.
    const std::set<qint64> page{5, 6};
    struct Case {
        const char *name;
        qint64 id;
        std::optional<qint64> oldest;
        bool full;
        qint64 created;
        bool removed;
    };
    // A short page is the whole conversation, so anything missing from it is gone. A full page
    // proves this only for messages newer than its oldest: with the oldest at 100, a missing
    // message of 105 is removed, but one of exactly 100 stays, since it may have been cut off at
    // the page's edge. Without an oldest time nothing can be proved.
    const Case cases[] = {
        {"on the page", 5, 100, false, 150, false},
        {"missing from a short page", 7, 100, false, 50, true},
        {"missing from a full page, newer than its oldest", 7, 100, true, 105, true},
        {"missing from a full page, as old as its oldest", 7, 100, true, 100, false},
        {"missing from a full page, older", 7, 100, true, 1, false},
        {"a full page without times", 7, std::nullopt, true, 105, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(shouldRemoveCachedMessage(c.id, c.oldest, c.full, page, c.created), c.removed) << c.name;
}

TEST_F(MessengerRepositoryTest, RowsKeepTheMessengersValuesAndReadBackInTheirOrder)
{
    Conversation withMessages;
    withMessages.id = 701;
    withMessages.unreadCount = 2;
    withMessages.isRead = false;
    withMessages.members = {ConversationMember{3101, QStringLiteral("Морозов \"Д\""), QStringLiteral("http://x/p.png"), true, false}};
    withMessages.messages = {Message{1, 3101, QStringLiteral("старое"), 10}, Message{2, 3101, QStringLiteral("<b>новое</b>"), 20}};
    const OfflineConversation row = MessengerRepository::toOfflineConversation(withMessages, kelmor::testing::ownerOf(kStudent));
    // Compared as exact text, which fixes the key names, their order and the escaping of quotes in
    // what is stored.
    EXPECT_EQ(row.membersJson,
              QStringLiteral(R"([{"id":3101,"fullname":"Морозов \"Д\"","profileimageurl":"http://x/p.png","isonline":true,"isblocked":false}])"));
    EXPECT_EQ(row.lastMessageJson, QStringLiteral(R"({"id":2,"useridfrom":3101,"text":"<b>новое</b>","timecreated":20})"));
    EXPECT_EQ(row.lastMessageTime, 20);

    // With no message it has no last time, which has to put it after the dated ones.
    Conversation empty;
    empty.id = 702;
    Conversation later = withMessages;
    later.id = 703;
    later.messages = {Message{3, 5120, QStringLiteral("ответ"), 30}};
    seedConversations(kStudent, {withMessages, empty, later});
    seedConversations(kOtherStudent, {withMessages});
    // Ids and times are deliberately out of step: 4 was sent at 15, before 2 at 20. The expected
    // order 2, 4, 1 therefore proves sorting by time and not by id.
    seedMessages(kStudent, 701, {Message{1, 3101, {}, 10}, Message{2, 3101, {}, 20}, Message{4, 5120, {}, 15}});
    seedMessages(kStudent, 702, {Message{5, 3102, {}, 40}});
    seedMessages(kOtherStudent, 701, {Message{6, 3101, {}, 50}});

    const auto conversations = runTask(repository->getLocalConversations());
    ASSERT_TRUE(conversations.isOk()) << conversations.error().toString();
    EXPECT_EQ(conversationIds(conversations.value()), (QList<qint64>{703, 701, 702})) << "latest first, none last";
    EXPECT_EQ(conversations.value()[1].members, withMessages.members);
    EXPECT_EQ(conversations.value()[1].messages, QList<Message>{withMessages.messages.last()}) << "the last one only";
    EXPECT_TRUE(conversations.value()[2].messages.isEmpty());
    EXPECT_FALSE(conversations.value()[1].isRead);

    const auto messages = runTask(repository->getLocalMessages(701));
    ASSERT_TRUE(messages.isOk());
    EXPECT_EQ(messageIds(messages.value()), (QList<qint64>{2, 4, 1})) << "newest first, this owner's only";

    // A stored text that does not read fails the read.
    OfflineConversation broken = MessengerRepository::toOfflineConversation(empty, kelmor::testing::ownerOf(kStudent));
    broken.conversationId = 704;
    // JSON cut off in the middle. The other three rows are good, yet the whole read has to fail
    // and name the conversation, rather than drop one row in silence.
    broken.membersJson = QStringLiteral("[{\"id\":");
    putConversationRow(broken);
    const auto unreadable = runTask(repository->getLocalConversations());
    ASSERT_TRUE(unreadable.isError());
    EXPECT_EQ(unreadable.error().toString(), QStringLiteral("FormatException: the stored members of conversation 704 are not a JSON array"));

    scope->beginLogout();
    // An ended session surfaces as an exception, unlike the unreadable row above, which comes back
    // as an error result.
    EXPECT_THROW(runTask(repository->getLocalMessages(701)), StaleSessionException);
}

TEST_F(MessengerRepositoryTest, TheNewestPagePrunesWhatVanishedAndNothingElse)
{
    std::vector<FakeJson> fullPage; // ids 101 … 150, the oldest (101) at 1000
    // The first is id 150 at 1049 and the last id 101 at 1000, newest first.
    for (int i = 0; i < 50; ++i)
        fullPage.push_back(message(150 - i, 1049 - i));
    // Ten messages, ids 15 down to 6, at times 115 to 106: fewer than 50, so the page counts as
    // short.
    std::vector<FakeJson> shortPage;
    for (int id = 15; id >= 6; --id)
        shortPage.push_back(message(id, 100 + id));
    const auto stored = [](std::initializer_list<std::pair<qint64, qint64>> idsAndTimes) {
        QList<Message> list;
        for (const auto &[id, time] : idsAndTimes)
            list << Message{id, 3101, QStringLiteral("прежнее"), time};
        return list;
    };
    QList<Message> fifteen;
    for (qint64 id = 1; id <= 15; ++id)
        fifteen << Message{id, 3101, QStringLiteral("прежнее"), 100 + id};

    // `before` is what is stored, `after` the ids expected once the page is written, and `marked`
    // says whether the sync leaves a saved mark.
    struct Case {
        const char *name;
        std::vector<FakeJson> page;
        qint64 offset;
        QList<Message> before;
        QList<qint64> after;
        bool marked;
    };
    QList<qint64> fullIds;
    for (qint64 id = 101; id <= 150; ++id)
        fullIds << id;
    // In the full page case the oldest time is 1000: 900, sent at 1005, should have been on the
    // page and goes; 901 at exactly 1000 and 902 at 900 stay; 120 is on the page. An empty newest
    // page is a short one and clears the conversation. A page at offset 50 only adds, so 1 and 99
    // survive, and it leaves no mark.
    const Case cases[] = {
        {"a short newest page", shortPage, 0, fifteen, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true},
        {"a full newest page", fullPage, 0, stored({{900, 1005}, {901, 1000}, {902, 900}, {120, 1019}}),
         fullIds + QList<qint64>{901, 902}, true},
        {"an empty newest page", {}, 0, stored({{1, 10}, {2, 20}}), {}, true},
        {"an older page", shortPage, 50, stored({{1, 10}, {99, 300}}), {1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 99}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clearStore();
        QFile::remove(metadataPath(QStringLiteral("messages_701")));
        seedMessages(kStudent, 701, c.before);
        // These neighbours have times that would get them removed in some of the cases if the
        // pruning ignored the conversation or the owner.
        seedMessages(kStudent, 702, stored({{801, 10}, {903, 5000}}));
        seedMessages(kOtherStudent, 701, stored({{904, 1005}, {1, 10}}));
        answerMessages(c.page);

        const auto page = runTask(repository->syncMessagesPage(701, c.offset));
        ASSERT_TRUE(page.isOk()) << page.error().toString();
        EXPECT_EQ(page.value().rawCount, qint64(c.page.size()));
        EXPECT_EQ(page.value().limitFrom, c.offset);
        EXPECT_EQ(storedMessageIds(kStudent, 701), c.after);
        EXPECT_EQ(storedMessageIds(kStudent, 702), (QList<qint64>{801, 903})) << "another conversation";
        EXPECT_EQ(storedMessageIds(kOtherStudent, 701), (QList<qint64>{1, 904})) << "another owner";
        EXPECT_EQ(QFileInfo::exists(metadataPath(QStringLiteral("messages_701"))), c.marked);
        if (c.marked) {
            EXPECT_EQ(runTask(repository->savedAt(QStringLiteral("messages_701"))).value(), scheduler->now().toUtc());
        }
    }
    // Writing a page twice leaves one row per message.
    answerMessages(shortPage);
    ASSERT_TRUE(runTask(repository->syncMessagesPage(701)).isOk());
    // The last case left 12 rows. This newest page removes 1 and 99 and writes 6 to 15 again, so
    // 10 means that the rewritten rows replaced the old ones.
    EXPECT_EQ(database->collection<OfflineMessage>().query().conversationIdEqualTo(kelmor::testing::ownerOf(kStudent), 701).count().value(), 10);
}

TEST_F(MessengerRepositoryTest, APageOfAnEndedSessionIsNeverStored)
{
    seedMessages(kStudent, 701, {Message{1, 3101, QStringLiteral("прежнее"), 1}});
    const QList<qint64> storedBefore = storedMessageIds(kStudent, 701);

    // The session changes right before the write: the check inside the transaction stops it.
    int checks = 0;
    auto guarded = std::make_shared<MessengerRepository>(database, api, scope, [this, &checks]() {
        // The first check passes, so the page is fetched for the first student. At the second the
        // session already belongs to another one, and the write has to be refused.
        if (++checks == 2)
            scope->activate(kOtherStudent);
        return nothingToWaitFor();
    });
    EXPECT_THROW(runTask(guarded->syncMessagesPage(701)), StaleSessionException);
    EXPECT_EQ(storedMessageIds(kStudent, 701), storedBefore);
    // The page must not land under the new owner either.
    EXPECT_EQ(storedMessageIds(kOtherStudent, 701), QList<qint64>{});
    EXPECT_FALSE(QFileInfo::exists(metadataPath(QStringLiteral("messages_701"))));

    // Logging out while the page is on its way: the request notices and nothing is stored.
    scope->activate(kStudent);
    const auto hold = moodle->hold(kMessages);
    StartedTask<MoodleResult<MoodlePage<Message>>> syncing(repository->syncMessagesPage(701));
    ASSERT_TRUE(runUntil([&]() { return hold->arrived() == 1; }));
    scope->beginLogout();
    hold->release();
    const auto result = syncing.result();
    ASSERT_TRUE(result.isError());
    // Here the request itself notices the logout, so the caller gets an error result and not the
    // exception thrown by the check before the write.
    EXPECT_EQ(result.error().toString(), QStringLiteral("ApiFailure(contract): Ответ сервера не соответствует ожидаемому контракту."));
    EXPECT_EQ(storedMessageIds(kStudent, 701), storedBefore);
}

TEST_F(MessengerRepositoryTest, TheProvidersRepositoryNeedsAnOpenStore)
{
    state::ProviderContainer container;
    // A default-made AppDatabase that nobody has opened. The provider is expected to throw with a
    // clear text rather than build a repository without a store.
    container.overrideWithValue(appDatabaseProvider, std::make_shared<AppDatabase>());
    try {
        container.read(messengerRepositoryProvider);
        FAIL() << "built without a store";
    } catch (const std::runtime_error &error) {
        EXPECT_STREQ(error.what(), "Local database is not initialized yet");
    }
}
