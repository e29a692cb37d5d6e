// The messenger's notifiers and the polling source in a container, over the fake Moodle
// site and a real store: the stored copy first, the refresh after, and what stays when the
// network or the session goes.

#include "messenger_fixture.h"

#include "core/state/core_providers.h"
#include "features/elearning/messenger/messenger_poll_source.h"
#include "features/elearning/messenger/offline_messenger_notifiers.h"
#include "sandbox/services/moodle_messaging.h"
#include "support/printers.h"

#include <QSignalSpy>

#include <optional>

using namespace kelmor;
using kelmor::sandbox::MoodleFake;
using kelmor::testing::runTask;
using kelmor::testing::runUntil;
using kelmor::testing::StartedTask;
using kelmor::testing::drainEvents;

namespace {

using kelmor::testing::kConversations;
using kelmor::testing::kMessages;

// Runs the conversation list notifier, the per-chat notifier and the poll source in a provider
// container fed with the fixture's session, fake clock, API client and store. A test subscribes to
// a notifier, lets the stored rows show, then lets the refresh reach the fake site and compares
// state, stored rows and the number of requests. runUntil() turns the event loop without moving
// fake time, while settle() also moves it when idle. That difference lets a test stop before the
// timer that starts the refresh. The base fixture has to be set up before the container, and the
// container has to go first.
class MessengerNotifiersTest : public kelmor::testing::MessengerFixture {
protected:
    void SetUp() override
    {
        // The base runs first because the overrides below hand over its scope, scheduler, api and
        // database as they stand now.
        MessengerFixture::SetUp();
        container = std::make_unique<state::ProviderContainer>();
        container->overrideWithValue(sessionScopeProvider, scope);
        container->overrideWithValue<Scheduler>(schedulerProvider, scheduler);
        container->overrideWithValue(elearningApiClientProvider, api);
        // A factory rather than a fixed value: invalidating the provider then builds another
        // repository, which ANewRepositoryMeansANewBuild relies on. It captures this, so the
        // container must not outlive the fixture.
        container->overrideWith<MessengerRepository>(messengerRepositoryProvider, [this](state::ProviderContainer &) {
            return std::make_shared<MessengerRepository>(database, api, scope);
        });
    }

    void TearDown() override
    {
        // The container goes while the store and the client its providers use still exist.
        container.reset();
        MessengerFixture::TearDown();
    }

    // The caller owns the subscription, and the notifier stays in the container only while it is
    // held. Keep it in a named variable for as long as the test needs updates.
    std::shared_ptr<OfflineConversationsNotifier> conversations(state::ProviderSubscription &subscription)
    {
        return container->listen(offlineConversationsNotifierProvider, subscription);
    }
    std::shared_ptr<OfflineMessagesNotifier> messages(qint64 conversationId, state::ProviderSubscription &subscription)
    {
        return container->listen(offlineMessagesNotifierProvider(conversationId), subscription);
    }

    // Runs the event loop until `done`, moving fake time on whenever nothing is on its way,
    // as the application's idle event loop does.
    bool settle(const std::function<bool()> &done)
    {
        // The condition is checked before time moves, so the clock stops where the condition first
        // held and later timers do not fire.
        return runUntil([&]() {
            if (done())
                return true;
            scheduler->advanceWhenIdle();
            return false;
        });
    }

    // Gives a list its saved mark without any rows. The body is an empty object because the tests
    // read back only the time of writing. It needs an active session for the snapshot, and a
    // failed ASSERT here leaves this helper only, not the calling test.
    void markWritten(const QString &key) { ASSERT_TRUE(runTask(store->write(key, Json::object(), scope->requireSnapshot()))); }

    std::unique_ptr<state::ProviderContainer> container;
};

} // namespace

TEST_F(MessengerNotifiersTest, TheStoredConversationsShowFirstAndTheRefreshedOnesAfter)
{
    // 701 also exists on the site, where it has one unread message, so the 0 here tells the stored
    // copy from the refreshed one. 699 is unknown to the site and has to disappear with the
    // refresh.
    Conversation stale;
    stale.id = 701;
    stale.unreadCount = 0;
    stale.messages = {Message{9105, 5120, QStringLiteral("Спасибо!"), 1728999000}};
    Conversation vanished;
    vanished.id = 699;
    vanished.messages = {Message{8000, 3101, QStringLiteral("Старое"), 1700000000}};
    seedConversations(kStudent, {stale, vanished});

    const auto hold = moodle->hold(kConversations);
    state::ProviderSubscription subscription;
    const std::shared_ptr<OfflineConversationsNotifier> notifier = conversations(subscription);
    // runUntil and not settle: the clock must stand still, or the refresh timer would fire before
    // the stored copy and the zero request count are checked.
    ASSERT_TRUE(runUntil([&]() { return !notifier->isLoading(); }));
    EXPECT_EQ(notifier->state().status, OfflineListStatus::data);
    EXPECT_EQ(conversationIds(notifier->state().items), (QList<qint64>{701, 699})) << "the stored copy";
    EXPECT_TRUE(notifier->isOffline());
    EXPECT_FALSE(notifier->state().savedAt.has_value()) << "never saved";
    EXPECT_EQ(calls(kConversations), 0u);
    ASSERT_TRUE(scheduler->advanceToNextTimer()) << "the refresh waits for the next turn";
    ASSERT_TRUE(settle([&]() { return hold->arrived() == 1; }));

    hold->release();
    ASSERT_TRUE(runUntil([&]() { return !notifier->isOffline(); }));
    EXPECT_EQ(conversationIds(notifier->state().items), (QList<qint64>{705, 704, 701, 702, 703}));
    // In the refreshed order 701 is at index 2, and its unread count has gone from the stored 0 to
    // the site's 1.
    EXPECT_EQ(notifier->state().items[2].unreadCount, 1);
    EXPECT_EQ(notifier->state().savedAt, scheduler->now().toUtc());
    EXPECT_EQ(notifier->conversationList().size(), 5);
    EXPECT_EQ(notifier->conversationList().front().toMap().value(QStringLiteral("lastMessage")).toMap().value(QStringLiteral("cleanText")),
              QStringLiteral("Анна, контрольная работа №2 перенесена на 24 октября."));

    // Each refresh is a run of its own.
    const std::size_t before = calls(kConversations);
    // The two are awaited one after the other, so they never overlap and two requests are due.
    runTask(notifier->refresh());
    runTask(notifier->refresh());
    EXPECT_EQ(calls(kConversations) - before, 2u);
}

TEST_F(MessengerNotifiersTest, OfflineTheStoredCopyStaysAndTheFailureShowsOnlyWhenNothingWasEverSaved)
{
    // Both saved cases compare with this one instant, although the chat's mark is written after
    // the conversation cases have run. The test therefore depends on the fake clock standing still
    // in between.
    const DateTime savedEarlier = scheduler->now().toUtc();
    Conversation stored;
    stored.id = 701;
    stored.messages = {Message{9105, 5120, QStringLiteral("Спасибо!"), 1728999000}};
    // Token and user are known; then the site goes away.
    ASSERT_TRUE(runTask(api->getCurrentUserId()).isOk());
    // From here requests fail without any reply, which check() expects as a network failure and
    // not a server one.
    moodleService.stop();

    // The stored copy, then the refreshes (the one started by the build and one asked for) fail.
    const auto check = [&](auto &notifier, OfflineListStatus status, qsizetype shown, bool saved) {
        ASSERT_TRUE(runUntil([&]() { return !notifier.isLoading(); }));
        runTask(notifier.refresh());
        // The awaited refresh may not be the only one. No timers and no I/O left means the refresh
        // started by the build has ended too, so the state read below is final.
        ASSERT_TRUE(settle([&]() { return scheduler->pendingTimers() == 0 && scheduler->pendingIo() == 0; }));
        const auto &state = notifier.state();
        EXPECT_EQ(state.status, status);
        EXPECT_TRUE(state.isOffline);
        EXPECT_EQ(state.items.size(), shown);
        // What decides is the saved mark, not the rows: a chat saved with no messages counts as
        // data with 0 items, while the same empty list without a mark is an error with its text.
        if (saved) {
            EXPECT_EQ(state.savedAt, savedEarlier);
        } else {
            EXPECT_FALSE(state.savedAt.has_value());
            ASSERT_TRUE(state.error.has_value());
            EXPECT_EQ(state.error->kind(), ApiFailureKind::network);
            EXPECT_EQ(notifier.errorText(), state.error->message());
        }
    };
    struct Case {
        const char *name;
        bool storedCopy;
        bool savedBefore;
        OfflineListStatus status;
    };
    const Case conversationCases[] = {
        {"stored conversations, saved earlier", true, true, OfflineListStatus::data},
        {"no conversations ever saved", false, false, OfflineListStatus::error},
    };
    for (const Case &c : conversationCases) {
        SCOPED_TRACE(c.name);
        clearStore();
        // Clearing the store does not touch the saved mark, which is a file of its own, so each
        // case removes both.
        QFile::remove(metadataPath(QStringLiteral("conversations")));
        if (c.storedCopy)
            seedConversations(kStudent, {stored});
        if (c.savedBefore)
            markWritten(QStringLiteral("conversations"));
        // Declared inside the loop so that it ends with the case and the next one builds its
        // notifier anew.
        state::ProviderSubscription subscription;
        const auto notifier = conversations(subscription);
        check(*notifier, c.status, c.storedCopy ? 1 : 0, c.savedBefore);
    }
    // No rows need clearing here: the last conversation case emptied the store and seeded nothing,
    // so only the mark differs between these two.
    const Case chatCases[] = {
        {"a chat saved without messages", false, true, OfflineListStatus::data},
        {"a chat never saved", false, false, OfflineListStatus::error},
    };
    for (const Case &c : chatCases) {
        SCOPED_TRACE(c.name);
        QFile::remove(metadataPath(QStringLiteral("messages_701")));
        if (c.savedBefore)
            markWritten(QStringLiteral("messages_701"));
        state::ProviderSubscription subscription;
        const auto notifier = messages(701, subscription);
        check(*notifier, c.status, 0, c.savedBefore);
        EXPECT_FALSE(notifier->hasMore()) << "a failed refresh ends paging";
    }
}

TEST_F(MessengerNotifiersTest, ChatRefreshesShareOneRunAndPagingGoesBackPageByPage)
{
    // The site already holds 4 messages in this conversation, so these 120 make 124: two full
    // pages of 50 and a last one of 24. receive() returns the id, and the last one is the newest.
    const std::int64_t newest = [&]() {
        std::int64_t last = 0;
        for (int i = 1; i <= 120; ++i)
            last = moodle->messaging().receive(701, 3101, "Сообщение " + std::to_string(i));
        return last;
    }();
    // Lists the start offset of each message request in order of arrival, which shows both how
    // many pages were fetched and which ones.
    const auto offsets = [this]() {
        std::vector<std::string> out;
        for (const auto &call : moodle->calls()) {
            if (call.function == kMessages)
                out.push_back(*call.fields.get("limitfrom"));
        }
        return out;
    };

    // The build's refresh is held; two refreshes and a page load join it.
    auto hold = moodle->hold(kMessages);
    state::ProviderSubscription subscription;
    const auto chat = messages(701, subscription);
    ASSERT_TRUE(settle([&]() { return hold->arrived() == 1; }));
    // StartedTask runs the call up to its first wait without awaiting it, so all three are under
    // way while the site still holds the first request.
    StartedTask<void> first(chat->refresh());
    StartedTask<void> second(chat->refresh());
    StartedTask<MoodleResult<Unit>> older(chat->loadMore());
    hold->release();
    first.result();
    second.result();
    ASSERT_TRUE(older.result().isOk());
    EXPECT_EQ(offsets(), (std::vector<std::string>{"0", "50"})) << "one refresh, then the page after it";
    EXPECT_EQ(chat->state().items.front().id, newest);
    EXPECT_EQ(chat->state().items.size(), 100);
    // The next offset counts what the site has sent: 50 from the refresh and 50 from the page that
    // joined it.
    EXPECT_EQ(chat->state().nextOffset, 100);
    EXPECT_TRUE(chat->hasMore());
    EXPECT_FALSE(chat->isOffline());

    // The last page is short; after it nothing more is asked for.
    ASSERT_TRUE(runTask(chat->loadMore()).isOk());
    // 100 + 24 = 124. A page with fewer than 50 messages is the last, so hasMore() turns false.
    EXPECT_EQ(chat->state().nextOffset, 124);
    EXPECT_FALSE(chat->hasMore());
    EXPECT_EQ(chat->state().items.size(), 124);
    // With nothing older left the call still succeeds, but sends no request: the count below stays
    // at 3.
    ASSERT_TRUE(runTask(chat->loadMore()).isOk());
    EXPECT_EQ(offsets().size(), 3u);

    // refresh() starts from the newest page again; a failed page load leaves paging alone.
    runTask(chat->refresh());
    // The offset falls from 124 back to 50, so the next page load asks for the second page again.
    EXPECT_EQ(chat->state().nextOffset, 50);
    moodle->planReply(kMessages, MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"});
    const auto failed = runTask(chat->loadMore());
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.error().kind(), ApiFailureKind::server);
    // Because the offset did not move, a retry asks for the same page and no messages are skipped.
    EXPECT_EQ(chat->state().nextOffset, 50);
    EXPECT_TRUE(chat->hasMore());
    EXPECT_FALSE(chat->isLoadingMore());

    // A first page of 37: everything is there.
    const std::int64_t small = moodle->messaging().startConversation(kMoodleUser, 3104);
    for (int i = 1; i <= 37; ++i)
        moodle->messaging().receive(small, 3104, "Задача " + std::to_string(i));
    state::ProviderSubscription smallSubscription;
    const auto shortChat = messages(small, smallSubscription);
    ASSERT_TRUE(settle([&]() { return !shortChat->isOffline(); }));
    // 37 is below the page size of 50, so the first page already ends the paging.
    EXPECT_EQ(shortChat->state().nextOffset, 37);
    EXPECT_FALSE(shortChat->hasMore());
    EXPECT_EQ(shortChat->messageList().size(), 37);
}

// A poll's refresh may come in the turn after the last refresh showed its page, before
// the notifier has marked that run as ended: it is a run of its own, and the paging goes
// on after the newest page, not from it again.
TEST_F(MessengerNotifiersTest, ARefreshAskedForAsTheLastOneEndsFetchesAgainAndPagingGoesOn)
{
    // More than one page is needed, so that the newest page is full and leaves the offset at 50
    // with older messages to fetch.
    for (int i = 1; i <= 120; ++i)
        moodle->messaging().receive(701, 3101, "Сообщение " + std::to_string(i));
    state::ProviderSubscription subscription;
    const auto chat = messages(701, subscription);
    // Waiting for the build's own run to end makes sure that the state changes seen below come
    // from the refresh this test starts.
    ASSERT_TRUE(settle([&]() { return !chat->isOffline() && !chat->isRefreshing(); }));
    const std::size_t before = calls(kMessages);

    std::optional<StartedTask<void>> second;
    bool asked = false;
    // Declared after the variables the lambdas capture, so it is destroyed before them. Its end
    // drops the connection and any queued call, and neither can then touch a dead variable.
    QObject context;
    QObject::connect(chat.get(), &OfflineMessagesNotifier::stateChanged, &context, [&]() {
        // The first refresh's page is shown: the second is asked for on the next turn.
        if (asked || chat->state().nextOffset != 50 || !chat->isRefreshing())
            return;
        asked = true;
        // Queued, so the second refresh starts from the event loop and not from inside the first
        // one's signal, where that run would still be on the stack.
        QMetaObject::invokeMethod(&context, [&]() { second.emplace(chat->refresh()); }, Qt::QueuedConnection);
    });
    StartedTask<void> first(chat->refresh());
    first.result();
    ASSERT_TRUE(runUntil([&]() { return second.has_value(); }));
    second->result();
    // Joining the run that was ending would have given 1 and left the poll without fresh messages.
    EXPECT_EQ(calls(kMessages) - before, 2u) << "each refresh fetched the newest page";
    EXPECT_EQ(chat->state().nextOffset, 50);
    EXPECT_TRUE(chat->hasMore());
    ASSERT_TRUE(runTask(chat->loadMore()).isOk());
    EXPECT_EQ(chat->state().items.size(), 100) << "the older page follows the newest";
}

TEST_F(MessengerNotifiersTest, LeavingTheChatOrLoggingOutDropsALateResult)
{
    // Leaving the chat while its page loads: the page is stored, the notifier unchanged.
    auto hold = moodle->hold(kMessages);
    // Held by pointer so that the test can end the subscription halfway, as closing the chat does.
    auto subscription = std::make_unique<state::ProviderSubscription>();
    const std::shared_ptr<OfflineMessagesNotifier> chat = messages(701, *subscription);
    ASSERT_TRUE(settle([&]() { return hold->arrived() == 1; }));
    const OfflineMessagesState shown = chat->state();
    subscription.reset();
    // The container has let go of the notifier. The test's own shared pointer keeps the object
    // alive, so its state can still be compared.
    EXPECT_FALSE(container->exists(offlineMessagesNotifierProvider(701)));
    hold->release();
    // The site has 4 messages in this conversation. Their arrival in the store shows that the late
    // page was processed before the notifier is checked.
    ASSERT_TRUE(runUntil([&]() { return storedMessageIds(kStudent, 701).size() == 4; }));
    drainEvents();
    EXPECT_EQ(chat->state(), shown);

    // Logging out while the conversations refresh: the result is dropped, the list stays.
    hold = moodle->hold(kConversations);
    state::ProviderSubscription listSubscription;
    const auto list = conversations(listSubscription);
    ASSERT_TRUE(settle([&]() { return hold->arrived() == 1; }));
    const OfflineConversationsState before = list->state();
    scope->beginLogout();
    hold->release();
    ASSERT_TRUE(runUntil([&]() { return scheduler->pendingIo() == 0; }));
    // A refresh asked for after logout must leave the list alone as well, not only the one that
    // was on its way.
    runTask(list->refresh());
    drainEvents();
    EXPECT_EQ(list->state(), before);
}

TEST_F(MessengerNotifiersTest, ANewRepositoryMeansANewBuild)
{
    state::ProviderSubscription subscription;
    const auto list = conversations(subscription);
    ASSERT_TRUE(settle([&]() { return !list->isOffline(); }));
    // Attached only after the first refresh has ended, so the counted changes come from the
    // rebuild.
    QSignalSpy spy(list.get(), &OfflineConversationsNotifier::stateChanged);
    const std::size_t before = calls(kConversations);
    container->invalidate(messengerRepositoryProvider);
    ASSERT_TRUE(runUntil([&]() { return spy.count() >= 2 && !list->isLoading(); })) << "loading, then the stored copy";
    EXPECT_EQ(conversationIds(list->state().items), (QList<qint64>{705, 704, 701, 702, 703}));
    EXPECT_TRUE(container->exists(messengerRepositoryProvider)) << "held again";
    // settle() lets the timer of the rebuilt list fire. Exactly one more request is expected, as a
    // second would mean that two builds were refreshing.
    ASSERT_TRUE(settle([&]() { return calls(kConversations) == before + 1; })) << "and refreshed again";
}

TEST_F(MessengerNotifiersTest, ThePollingSourceReportsTheSitesUnreadCounts)
{
    installMoodleMessengerPollSource(*container);
    const std::shared_ptr<MessengerPollSource> source = container->read(messengerPollSourceProvider);
    const auto first = runTask(source->pollConversations());
    ASSERT_TRUE(first.isOk()) << first.error().message().toStdString();
    // Flattens each conversation to "id:unread name / text", with "-" for a missing name or text,
    // so one comparison covers order, counts, names and cleaned text.
    QStringList seen;
    for (const PolledConversation &c : first.value().conversations)
        seen << QStringLiteral("%1:%2 %3 / %4").arg(c.id).arg(c.unreadCount).arg(c.otherMemberName.value_or(QStringLiteral("-")),
                                                                                 c.lastMessageText.value_or(QStringLiteral("-")));
    EXPECT_EQ(seen, (QStringList{
                        QStringLiteral("705:1 Никитина Елена Юрьевна / Анна, контрольная работа №2 перенесена на 24 октября."),
                        QStringLiteral("704:2 Иванов Максим Андреевич / Скинь, пожалуйста, вариант 7 — хочу сверить ответы & оформление отчёта"),
                        QStringLiteral("701:1 Морозов Дмитрий Алексеевич / Отчёт посмотрел. Добавьте, пожалуйста, вывод ps -ef и пару слов о планировщике."),
                        QStringLiteral("702:0 Кузнецова Ольга Петровна / Тема подходит, утверждаю.\nСхему «сущность – связь» принесите на консультацию."),
                        QStringLiteral("703:0 Петров Сергей Викторович / В пятницу в 14:00, кафедра, ауд. 305.\nВозьмите зачётку."),
                    }));
    // Nothing was stored before the first poll, so there are no earlier counts to compare with.
    EXPECT_TRUE(first.value().previousUnread.empty());

    // A message from the teacher: the next poll sees one more unread, and what was stored.
    moodle->messaging().receive(702, 3102, "Жду схему до пятницы.");
    scheduler->setNow(scheduler->now().add(seconds(30)));
    const auto second = runTask(source->pollConversations());
    ASSERT_TRUE(second.isOk());
    EXPECT_EQ(second.value().conversations.front().id, 702);
    EXPECT_EQ(second.value().conversations.front().unreadCount, 1);
    // The 0 comes from the copy stored by the first poll. Against the new count of 1 it shows one
    // message more than before.
    EXPECT_EQ(second.value().previousUnread.at(702), 0);

    // Without a session there is nothing to poll: a failure, not an exception.
    scope->beginLogout();
    const auto ended = runTask(source->pollConversations());
    EXPECT_TRUE(ended.isError());
}
