// The conversation sync against the fake Moodle site: what a run asks for, what it stores
// and what it remembers for the next one.

#include "messenger_fixture.h"

#include "core/async/stale_session_exception.h"
#include "sandbox/services/moodle_messaging.h"
#include "support/printers.h"

#include <QFile>
#include <QFileInfo>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::sandbox::MoodleMessaging;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;

namespace {

using kelmor::testing::kConversations;
using kelmor::testing::kMessages;
// Name of the stored metadata record that holds `fullAt`, the time of the last whole list, and
// `heads`, a map from conversation id to the newest message id walked.
const QString kHead = QStringLiteral("conversation_history_head");

class MessengerSyncTest : public kelmor::testing::MessengerFixture {
protected:
    MoodleMessaging &site() { return moodle->messaging(); }

    // A failed run is recorded with its error text and yields an empty result, so `value()` is
    // never called on an error and the test carries on to its own checks.
    ConversationSyncResult poll()
    {
        const auto run = runTask(repository->pollConversations());
        EXPECT_TRUE(run.isOk()) << (run.isError() ? run.error().toString() : QString());
        return run.isOk() ? run.value() : ConversationSyncResult{};
    }

    // Moves the scheduler's clock relative to its present time without waiting, so successive
    // calls add up.
    void later(Duration by) { scheduler->setNow(scheduler->now().add(by)); }

    // The offsets of the message pages asked for since `since` calls, as "<conversation>@<offset>".
    std::vector<std::string> pagesAsked(std::size_t since = 0) const
    {
        // `since` is a length of the call log taken earlier, which makes it the index of the first
        // call made afterwards. The result keeps the order of the log, and `convid` and
        // `limitfrom` must be present in each message call because both are dereferenced.
        std::vector<std::string> out;
        const auto calls = moodle->calls();
        for (std::size_t i = since; i < calls.size(); ++i) {
            if (calls[i].function == kMessages)
                out.push_back(*calls[i].fields.get("convid") + '@' + *calls[i].fields.get("limitfrom"));
        }
        return out;
    }

    Json head() { return storedData(kHead).value_or(Json()); }
    // The end of the last completed walk of one conversation, read from its own history record and
    // not from the head. No record gives nullopt, so comparing with an id fails for a missing
    // marker as well as for a wrong one.
    std::optional<qint64> walkedTo(qint64 conversationId)
    {
        const std::optional<Json> history = storedData(QStringLiteral("history_") + QString::number(conversationId));
        if (!history)
            return std::nullopt;
        return history->at("lastMessageId").get<qint64>();
    }
    // Raw bytes rather than parsed JSON, so that a changed `fullAt` shows up as well as changed
    // heads. A file that cannot be opened reads as empty.
    QByteArray headFile() const
    {
        QFile file(metadataPath(kHead));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // `count` new messages from the other member of a conversation of the student.
    std::int64_t newMessages(std::int64_t conversationId, std::int64_t from, int count)
    {
        // The id of the last message is returned because that is where a completed walk should
        // end; a count of 0 gives 0.
        std::int64_t last = 0;
        for (int i = 0; i < count; ++i)
            last = site().receive(conversationId, from, "Новое сообщение " + std::to_string(i + 1));
        return last;
    }
};

std::map<std::string, qint64> headsOf(const Json &head)
{
    std::map<std::string, qint64> heads;
    for (auto it = head.at("heads").begin(); it != head.at("heads").end(); ++it)
        heads[it.key()] = it.value().get<qint64>();
    return heads;
}

} // namespace

TEST_F(MessengerSyncTest, AFirstRunWalksEveryConversationOnceAndRemembersWhereItEnded)
{
    const ConversationSyncResult run = poll();
    EXPECT_EQ(conversationIds(run.conversations), (QList<qint64>{705, 704, 701, 702, 703}));
    EXPECT_TRUE(run.previousUnread.empty()) << "nothing was stored before";
    EXPECT_EQ(calls(kConversations), 1u);
    // Sorted before comparing because conversations are walked by concurrent workers, so the order
    // of their requests is not part of the contract.
    std::vector<std::string> pages = pagesAsked();
    std::sort(pages.begin(), pages.end());
    EXPECT_EQ(pages, (std::vector<std::string>{"701@0", "702@0", "703@0", "704@0", "705@0"})) << "the newest page only";

    EXPECT_EQ(storedConversationIds(kStudent), (QList<qint64>{701, 702, 703, 704, 705}));
    EXPECT_EQ(storedMessageIds(kStudent, 701), (QList<qint64>{9101, 9102, 9105, 9107}));
    const auto stored = runTask(repository->getLocalConversations()).value();
    EXPECT_EQ(stored.front().unreadCount, 1);
    EXPECT_EQ(stored.front().members.front().fullName, QStringLiteral("Никитина Елена Юрьевна"));

    EXPECT_EQ(walkedTo(701), 9107);
    EXPECT_EQ(walkedTo(703), 9002);
    // The head has to agree with the history markers checked above: 701 ends at 9107 in both.
    // `fullAt` equals the present time exactly because the clock moves only when a test moves it.
    const Json written = head();
    EXPECT_EQ(written.at("fullAt"), json::toStd(scheduler->now().toUtc().toIso8601String()));
    EXPECT_EQ(headsOf(written), (std::map<std::string, qint64>{
                                    {"701", 9107}, {"702", 9106}, {"703", 9002}, {"704", 9109}, {"705", 9110}}));
    EXPECT_TRUE(QFileInfo::exists(metadataPath(QStringLiteral("conversations"))));
}

TEST_F(MessengerSyncTest, APollSoonAfterACompleteRunCostsOneRequestAndWritesNothing)
{
    poll();
    const QByteArray written = headFile();
    // Without the history markers a walk would start again: none is read.
    for (qint64 id : {701, 702, 703, 704, 705})
        ASSERT_TRUE(QFile::remove(metadataPath(QStringLiteral("history_") + QString::number(id))));
    // Five minutes is 300 s, well under the 900 s after which the whole list is fetched again.
    later(minutes(5));
    const std::size_t before = moodle->calls().size();
    const ConversationSyncResult run = poll();
    EXPECT_EQ(conversationIds(run.conversations), (QList<qint64>{705, 704, 701, 702, 703}));
    const auto since = moodle->calls();
    ASSERT_EQ(since.size() - before, 1u);
    EXPECT_EQ(since.back().function, kConversations);
    EXPECT_EQ(since.back().fields.get("limitnum"), "50");
    // The clock has moved since the first run, so a head stamped again with the present time would
    // differ here even with the same heads.
    EXPECT_EQ(headFile(), written) << "nothing changed, nothing written";
}

TEST_F(MessengerSyncTest, TheWholeListComesBackAfterFifteenMinutesOrWithAClockThatIsOff)
{
    poll();
    const Json heads = head().at("heads");
    struct Case {
        const char *name;
        Json fullAt;
        bool incrementalAllowed;
        bool whole;
    };
    // A negative age gives a time in the future, which is how the clock that is off is produced.
    const auto ago = [this](Duration age) { return json::toStd(scheduler->now().subtract(age).toUtc().toIso8601String()); };
    const Case cases[] = {
        {"899 s ago", ago(seconds(899)), true, false},
        {"900 s ago", ago(seconds(900)), true, true},
        {"in the future", ago(seconds(-1)), true, true},
        {"not a time", "вчера", true, true},
        {"no time", nullptr, true, true},
        {"just now, by the notifier", ago(seconds(0)), false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same heads, so `fullAt` and the method called are all that
        // differ. The last walk's ids still match the site, and no case depends on what the one
        // before left in the head.
        ASSERT_TRUE(runTask(store->write(kHead, Json{{"fullAt", c.fullAt}, {"heads", heads}}, scope->requireSnapshot())));
        // The `conversations` record is written with a whole list, so after removing it its return
        // tells which kind of run took place.
        QFile::remove(metadataPath(QStringLiteral("conversations")));
        if (c.incrementalAllowed) {
            poll();
        } else {
            // This entry point takes the whole list even when the head is 0 s old, where a poll
            // would have been content with the first page.
            ASSERT_TRUE(runTask(repository->syncRecentConversations()).isOk());
        }
        EXPECT_EQ(QFileInfo::exists(metadataPath(QStringLiteral("conversations"))), c.whole);
        if (c.whole) {
            EXPECT_EQ(head().at("fullAt"), json::toStd(scheduler->now().toUtc().toIso8601String()));
        } else {
            // An incremental run must leave `fullAt` alone. If it moved the time forward, frequent
            // polls would put off the whole list for ever.
            EXPECT_EQ(head().at("fullAt"), c.fullAt);
        }
    }
}

TEST_F(MessengerSyncTest, NewMessagesAreWalkedBackToTheNewestMessageOfTheLastWalk)
{
    poll();
    later(minutes(1));
    const std::int64_t answer = site().receive(701, 3101, "Отчёт принят.");
    // Taken right before the run so that the earlier walks in the log are left out.
    std::size_t before = moodle->calls().size();
    poll();
    EXPECT_EQ(pagesAsked(before), std::vector<std::string>{"701@0"}) << "its newest page holds the last walk's end";
    EXPECT_EQ(walkedTo(701), answer);
    EXPECT_EQ(headsOf(head()).at("701"), answer);
    EXPECT_EQ(storedMessageIds(kStudent, 701).back(), answer);

    // 120 new messages: back through the pages until the one that holds the last walk's end.
    const std::int64_t newest = newMessages(702, 3102, 120);
    later(minutes(1));
    before = moodle->calls().size();
    poll();
    // With 50 messages a page, the 120 new ones fill offsets 0 and 50 and leave 20 for offset 100.
    // That page also holds 9106, where the last walk ended, so no fourth page is asked for.
    EXPECT_EQ(pagesAsked(before), (std::vector<std::string>{"702@0", "702@50", "702@100"}));
    EXPECT_EQ(walkedTo(702), newest);
    // The 3 messages stored by the first run plus the 120 new ones: the walk adds to the stored
    // messages and does not replace them.
    EXPECT_EQ(storedMessageIds(kStudent, 702).size(), 123);
}

TEST_F(MessengerSyncTest, AnOverlappingPageAbandonsOnlyItsConversation)
{
    poll();
    // 60 messages need a second page, which the fault below turns into a repeat of the first. 701
    // gets a single message and finishes within its first page, so the fault does not touch it.
    newMessages(702, 3102, 60);
    const std::int64_t answer = site().receive(701, 3101, "Отчёт принят.");
    site().setPageFault(kMessages, MoodleMessaging::PageFault::repeatFirstPage);
    later(minutes(1));
    poll();
    EXPECT_EQ(walkedTo(701), answer);
    // The marker has to stay at the old end. Moving it to the newest message would make the next
    // walk stop early and leave a gap in the stored messages.
    EXPECT_EQ(walkedTo(702), 9106) << "the walk of 702 was given up";
    const auto heads = headsOf(head());
    EXPECT_EQ(heads.at("701"), answer);
    // Leaving 702 out of the heads is what marks it as unfinished, while the completed walk of 701
    // is still recorded.
    EXPECT_EQ(heads.count("702"), 0u);

    // The next run takes it up again.
    site().setPageFault(kMessages, MoodleMessaging::PageFault::none);
    const std::size_t before = moodle->calls().size();
    later(minutes(1));
    poll();
    // The 60 messages are walked from the start again: offset 50 holds the last 10 of them and the
    // old end, 9106. 701 is not asked for, as its head already matches.
    EXPECT_EQ(pagesAsked(before), (std::vector<std::string>{"702@0", "702@50"}));
    EXPECT_EQ(headsOf(head()).count("702"), 1u);
}

TEST_F(MessengerSyncTest, AConversationGoneFromTheSiteGoesOnlyWithAWholeList)
{
    poll();
    // A copy of a message in 704 under another owner, to show that the removal below is limited to
    // the signed-in student's data.
    seedMessages(kOtherStudent, 704, {Message{9108, 5131, QStringLiteral("чужая копия"), 1}});
    site().deleteConversation(704);
    later(minutes(5));
    poll();
    // Five minutes after a whole list the poll reads just the first page, and a conversation
    // missing from it may simply lie further down, so nothing is deleted.
    EXPECT_EQ(storedConversationIds(kStudent), (QList<qint64>{701, 702, 703, 704, 705})) << "a first page proves nothing";
    EXPECT_EQ(storedMessageIds(kStudent, 704), (QList<qint64>{9108, 9109}));

    const auto synced = runTask(repository->syncRecentConversations());
    ASSERT_TRUE(synced.isOk());
    EXPECT_EQ(conversationIds(synced.value()), (QList<qint64>{705, 701, 702, 703}));
    // Removing the conversation takes its messages with it.
    EXPECT_EQ(storedMessageIds(kStudent, 704), QList<qint64>{});
    EXPECT_EQ(storedMessageIds(kOtherStudent, 704), QList<qint64>{9108}) << "another owner's copy stays";

    // The plain sync merges the same way and walks nothing.
    site().deleteConversation(703);
    const std::size_t before = moodle->calls().size();
    const auto listed = runTask(repository->syncConversations());
    ASSERT_TRUE(listed.isOk());
    EXPECT_EQ(conversationIds(listed.value()), (QList<qint64>{705, 701, 702}));
    EXPECT_TRUE(pagesAsked(before).empty());
}

TEST_F(MessengerSyncTest, BeyondTheFirstFiftyAConversationIsWalkedButNotRemembered)
{
    std::vector<std::int64_t> older; // listed after the data set's five
    for (int i = 0; i < 55; ++i) {
        const std::int64_t id = site().startConversation(kMoodleUser, 3101 + (i % 4));
        // Rising timestamps make `older.front()` the oldest of the 55, and so the last in a list
        // ordered by newest message.
        site().receive(id, 3101, "Старое сообщение", 1600000000 + i);
        older.push_back(id);
    }
    poll();
    // 60 conversations were walked, but the head covers the first page of the list, 50 entries.
    EXPECT_EQ(headsOf(head()).size(), 50u);
    EXPECT_EQ(calls(kConversations), 2u) << "a whole list of 60";

    // The oldest one gets a message dated in its past: still beyond the first fifty.
    const std::int64_t late = site().receive(older.front(), 3101, "Запоздавшее", 1600000000);
    const std::size_t before = moodle->calls().size();
    ASSERT_TRUE(runTask(repository->syncRecentConversations()).isOk());
    // Ten conversations are missing from the heads, yet just the one with a new message is asked
    // for: being absent is not enough for a walk when the history marker already matches the
    // newest message.
    EXPECT_EQ(pagesAsked(before), std::vector<std::string>{std::to_string(older.front()) + "@0"});
    EXPECT_EQ(walkedTo(older.front()), late);
    EXPECT_EQ(headsOf(head()).count(std::to_string(older.front())), 0u);
}

TEST_F(MessengerSyncTest, PreviousUnreadIsWhatTheStoreHeldBeforeTheRun)
{
    poll();
    site().receive(702, 3102, "Консультация в среду.");
    const std::int64_t fresh = site().startConversation(kMoodleUser, 5133);
    site().receive(fresh, 5133, "Привет!");
    later(minutes(1));
    const ConversationSyncResult run = poll();
    // 702 still counts 0 here although the run itself brings its count to 1, and the new
    // conversation has no entry because the store did not hold it. Comparing the two sides shows
    // what is newly unread.
    EXPECT_EQ(run.previousUnread, (std::map<qint64, qint64>{{701, 1}, {702, 0}, {703, 0}, {704, 2}, {705, 1}}));
    const auto changed = std::find_if(run.conversations.begin(), run.conversations.end(),
                                      [](const Conversation &c) { return c.id == 702; });
    ASSERT_NE(changed, run.conversations.end());
    EXPECT_EQ(changed->unreadCount, 1);
    EXPECT_EQ(run.conversations.front().id, fresh);
}

TEST_F(MessengerSyncTest, SigningOutWhileTheWorkersRunEndsTheRunWithoutAHead)
{
    poll();
    const QByteArray written = headFile();
    site().receive(701, 3101, "Отчёт принят.");
    // 60 messages would need a second page, and with 701 and 705 there are three conversations for
    // two workers. Work is therefore left over on both counts when the session ends.
    newMessages(702, 3102, 60);
    site().receive(705, 3104, "Аудитория 214.");
    later(minutes(1));
    // Holds back the message pages alone, so the conversation list still gets through and the run
    // reaches its workers.
    const auto hold = moodle->hold(kMessages);
    const std::size_t before = moodle->calls().size();
    StartedTask<MoodleResult<ConversationSyncResult>> running(repository->pollConversations());
    ASSERT_TRUE(runUntil([&]() { return hold->arrived() == 2; })) << "both workers ask";
    // The logout must come before the release, so that both replies arrive in a session that has
    // already ended.
    scope->beginLogout();
    hold->release();
    // The end of the session comes out as an exception and not as an error result, so a caller
    // cannot take it for an ordinary failed sync.
    EXPECT_THROW(running.result(), StaleSessionException);
    EXPECT_EQ(pagesAsked(before).size(), 2u) << "no page after the session ended";
    EXPECT_EQ(headFile(), written);
}
