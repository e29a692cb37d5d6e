// The messenger and the chat over the real application and the fake Moodle site: the
// dashboard's search, contact requests and banner, the chat's resolution of its
// conversation, sending, polling and paging, and both pages offscreen over stored rows.

#include "moodle_screens.h"

#include "core/auth/session_task_registry.h"
#include "core/navigation/routes.h"
#include "core/services/foreground_polling.h"
#include "core/time/qml_one_shot.h"
#include "features/elearning/messenger/chat_controller.h"
#include "features/elearning/messenger/messenger_dashboard_controller.h"
#include "features/elearning/messenger/messenger_polling_service.h"
#include "features/elearning/messenger/offline_messenger_notifiers.h"
#include "sandbox/services/moodle_messaging.h"
#include "support/looks.h"

#include <QKeyEvent>

using namespace kelmor;
using namespace kelmor::testing;
using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using sandbox::MoodleFake;

namespace {

// Drives the messenger's dashboard and chat controllers, and the pages drawn over them, against
// the fake Moodle site. A test opens a controller, acts on it or sends keys and clicks to its
// page, and then waits with settle() until the requests have ended. Request counts tell what
// really went out, so a missing or repeated call is noticed. Replies are held, refused or planned
// as failures to catch the states in between. Fake time is moved by hand where pauses, polls and
// banners depend on it. The page has to go before the controller it shows.
const std::string kUserSearchCall = "core_message_message_search_users";
const std::string kSendCall = "core_message_send_instant_messages";
const std::string kMessagesCall = "core_message_get_conversation_messages";
const std::string kMarkReadCall = "core_message_mark_all_conversation_messages_as_read";
const std::string kConversationsCall = "core_message_get_conversations";

// A server error with an HTML body, where the client expects JSON.
MoodleFake::Reply unavailable()
{
    return MoodleFake::Reply{503, "text/html", "<h1>Service Unavailable</h1>"};
}

class MessengerScreensTest : public MoodleScreensTest {
protected:
    void TearDown() override
    {
        harness.reset(); // the pages go before their controllers
        dashboard.reset();
        chat.reset();
        MoodleScreensTest::TearDown();
    }

    // Returns once the list has left loading and the contact requests are in, so a test can use
    // both right away. The wait uses EXPECT because ASSERT works only in functions returning void.
    MessengerDashboardController &openDashboard()
    {
        dashboard.reset(state::cppOwned(new MessengerDashboardController(*container)));
        EXPECT_TRUE(settle([&]() { return dashboard->listState() != u"loading"_s && !dashboard->contactRequests().isEmpty(); }));
        return *dashboard;
    }

    // The new chat is built before the old one is destroyed, since reset() receives a finished
    // object. A test that checks what closing does has to call chat.reset() itself first.
    ChatController &openChat(ChatController::Arguments arguments)
    {
        chat.reset(state::cppOwned(new ChatController(*container, std::move(arguments))));
        EXPECT_TRUE(settle([&]() { return !chat->busy(); }));
        return *chat;
    }

    std::optional<qint64> activeConversation()
    {
        return container->read(messengerPollingServiceProvider)->activeConversationId();
    }

    // Both a refresh and the moves of the fake clock end.
    void settleNow() { drainEvents(); }

    // Typed into whatever has the keyboard, a character at a time.
    void type(const QString &text)
    {
        // The events carry only text and no key code, so keys with a meaning of their own, such as
        // Return, Tab or Escape, have to be sent with key().
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(&harness->window(), &press);
            QCoreApplication::sendEvent(&harness->window(), &release);
        }
        (void)harness->grab();
    }

    // The pictures cannot be fetched with the site gone; anything else is a fault.
    QStringList warningsBesidesPictures()
    {
        QStringList left = harness->takeWarnings();
        left.removeIf([](const QString &warning) { return warning.contains(u"QQuickImage"_s); });
        return left;
    }

    std::size_t searches() const { return moodle->callCount(kUserSearchCall); }

    std::unique_ptr<MessengerDashboardController> dashboard;
    std::unique_ptr<ChatController> chat;
};

} // namespace

TEST_F(MessengerScreensTest, TheSearchWaitsForAPauseAndShowsOnlyTheAnswerForTheCurrentText)
{
    MessengerDashboardController &page = openDashboard();
    page.toggleSearch();
    ASSERT_TRUE(page.searchMode());

    // Typing within 500 ms restarts the wait: one search per pause.
    page.setSearchText(u"Мор"_s);
    // 400 ms twice makes 800 ms since the first text but only 400 ms since the second, so no
    // search may have gone out. The 100 ms further down complete the 500.
    scheduler->advanceBy(400ms);
    page.setSearchText(u"Моро"_s);
    scheduler->advanceBy(400ms);
    settleNow();
    EXPECT_EQ(searches(), 0u);
    scheduler->advanceBy(100ms);
    ASSERT_TRUE(settle([&]() { return !page.searchLoading() && !page.results().isEmpty(); }));
    EXPECT_EQ(searches(), 1u);
    EXPECT_EQ(page.results().front().fullname, u"Морозов Дмитрий Алексеевич"_s);

    // A failed search keeps what was found.
    moodle->planReply(kUserSearchCall, unavailable());
    page.setSearchText(u"Кузн"_s);
    scheduler->advanceBy(500ms);
    // Waiting for the count as well makes sure that the failed request was really sent before the
    // results are compared.
    ASSERT_TRUE(settle([&]() { return searches() == 2 && !page.searchLoading(); }));
    EXPECT_EQ(page.results().front().fullname, u"Морозов Дмитрий Алексеевич"_s);

    // An answer that comes after the text changed is dropped; the newer one is kept.
    const auto hold = moodle->hold(kUserSearchCall);
    page.setSearchText(u"Морозов"_s);
    scheduler->advanceBy(500ms);
    ASSERT_TRUE(settle([&]() { return hold->arrived() == 1; }));
    // The text changes while the answer for the previous one is still held, so that answer arrives
    // for a text no longer in the field.
    page.setSearchText(u"Кузнецова"_s);
    hold->release();
    ASSERT_TRUE(settle([&]() { return page.searchPending(); }));
    drainEvents();
    EXPECT_EQ(page.results().front().fullname, u"Морозов Дмитрий Алексеевич"_s) << "the older answer left the results alone";
    scheduler->advanceBy(500ms);
    ASSERT_TRUE(settle([&]() { return !page.searchLoading() && page.results().front().fullname.startsWith(u"Кузнецова"_s); }));

    // Clearing the field, or closing the search, empties the results without a request.
    const std::size_t before = searches();
    // Only blanks count as an empty field: the results go at once and no pause is started.
    page.setSearchText(u"  "_s);
    EXPECT_TRUE(page.results().isEmpty());
    EXPECT_FALSE(page.searchPending());
    page.setSearchText(u"Мор"_s);
    page.toggleSearch();
    EXPECT_FALSE(page.searchMode());
    EXPECT_EQ(page.searchText(), QString());
    EXPECT_FALSE(page.searchPending());
    // Twice the pause, so a search left waiting after the field was closed would have fired by
    // now.
    scheduler->advanceBy(1s);
    settleNow();
    EXPECT_EQ(searches(), before);

    // Logout cancels a search waiting for its pause.
    page.toggleSearch();
    page.setSearchText(u"Мор"_s);
    ASSERT_TRUE(page.searchPending());
    ASSERT_TRUE(container->read(sessionTaskRegistryProvider)->cancelAll());
    EXPECT_FALSE(page.searchPending());
}

TEST_F(MessengerScreensTest, ContactRequestsAreAnsweredWithTheirNoticesAndARefusalChangesNothing)
{
    MessengerDashboardController &page = openDashboard();
    ASSERT_EQ(page.requests().size(), 2);
    EXPECT_EQ(page.requests()[0].userId, 5133);

    // Refused or failed: the list stays, nothing is said.
    moodle->messaging().refuseContactActions(true);
    page.acceptRequest(0);
    ASSERT_TRUE(settle([&]() { return moodle->callCount("core_message_confirm_contact_request") == 1; }));
    drainEvents();
    moodle->messaging().refuseContactActions(false);
    // The accept is refused by the site in its answer and the decline fails at the server. Both
    // ways have to leave the two requests in the list.
    moodle->planReply("core_message_decline_contact_request", unavailable());
    page.declineRequest(0);
    ASSERT_TRUE(settle([&]() { return moodle->callCount("core_message_decline_contact_request") == 1; }));
    drainEvents();
    EXPECT_EQ(page.requests().size(), 2);
    EXPECT_EQ(snackBars->text(), QString());

    // Index 0 is answered both times: accepting 5133 leaves one request, which moves up to index 0
    // and is then declined, leaving none.
    const struct {
        bool accept;
        QString notice;
        qsizetype left;
    } answers[] = {{true, u"Контакт успешно добавлен!"_s, 1}, {false, u"Запрос отклонен."_s, 0}};
    for (const auto &a : answers) {
        SCOPED_TRACE(a.notice.toStdString());
        if (a.accept)
            page.acceptRequest(0);
        else
            page.declineRequest(0);
        ASSERT_TRUE(settle([&]() { return page.requests().size() == a.left && snackBars->text() == a.notice; }));
        // Dismissed so that the next round sees its own notice and not this one.
        snackBars->dismiss();
    }
    // The list on screen could empty itself without the site knowing, so the outcome is checked on
    // the site too.
    EXPECT_TRUE(moodle->messaging().areContacts(5120, 5133));
    EXPECT_FALSE(moodle->messaging().hasContactRequest(5134, 5120));
}

TEST_F(MessengerScreensTest, TheChatFindsItsConversationFromWhatItWasGiven)
{
    // The stored list, as the messenger's first sync leaves it.
    MessengerDashboardController &page = openDashboard();
    ASSERT_TRUE(settle([&]() { return page.conversations().size() == 5; }));
    // A name that is passed in wins over the stored one, as "Морозов Д. А." shows. Without it the
    // title is the stored member's name, and with neither it is the general word for a dialogue.
    // An id of -1 counts as no conversation at all, so there is no active id and no polling.
    const struct {
        const char *name;
        ChatController::Arguments arguments;
        std::optional<qint64> conversation;
        QString title;
    } cases[] = {
        {"a notification's conversation id", {.conversationId = 701}, 701, u"Морозов Дмитрий Алексеевич"_s},
        {"a user with a stored conversation", {.userId = 3101, .fullName = u"Морозов Д. А."_s}, 701, u"Морозов Д. А."_s},
        {"a user without one", {.userId = 5134, .fullName = u"Павлов Кирилл Олегович"_s}, std::nullopt, u"Павлов Кирилл Олегович"_s},
        {"no conversation (-1)", {.conversationId = -1}, std::nullopt, u"Диалог"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChatController &opened = openChat(c.arguments);
        EXPECT_EQ(opened.conversationId(), c.conversation);
        EXPECT_EQ(opened.title(), c.title);
        EXPECT_EQ(activeConversation(), c.conversation);
        // Polling exists exactly when there is a conversation to poll.
        EXPECT_EQ(opened.polling() != nullptr, c.conversation.has_value());
        if (!c.conversation) {
            EXPECT_EQ(opened.body(), u"noConversation"_s);
            EXPECT_EQ(opened.bodyText(), u"Нет сообщений. Напишите первым!"_s);
        }
        chat.reset();
        EXPECT_EQ(activeConversation(), std::nullopt) << "closing clears it";
    }

    // A user whose conversation is not stored yet: found after a sync.
    const qint64 started = moodle->messaging().startConversation(5120, 5134);
    // 999 is no chat opened here. It plays an id left active by another one, which must not be
    // back once this chat closes.
    container->read(messengerPollingServiceProvider)->setActiveConversationId(999);
    const std::size_t synced = moodle->callCount(kConversationsCall);
    ChatController &fresh = openChat({.userId = 5134});
    EXPECT_EQ(fresh.conversationId(), std::optional<qint64>(started));
    EXPECT_EQ(fresh.title(), u"Павлов Кирилл Олегович"_s) << "the member's name from the synced list";
    // The conversation was started after the dashboard's sync, so the stored list cannot contain
    // it and another request for the list is needed.
    EXPECT_GT(moodle->callCount(kConversationsCall), synced);
    chat.reset();
    EXPECT_EQ(activeConversation(), std::nullopt) << "even if another chat had set it";
}

TEST_F(MessengerScreensTest, SendingShowsThePendingMessageAndPutsAFailedTextBack)
{
    ChatController &opened = openChat({.conversationId = 701});
    // The member comes from a sync: nothing was stored before.
    ASSERT_TRUE(settle([&]() { return opened.hasOtherUser() && !container->read(offlineMessagesNotifierProvider(701))->isOffline(); }));
    // The baseline for the counts below: one message more means that either the pending one or its
    // stored copy is shown, but not both.
    const std::size_t stored = opened.messages().size();

    // Blank: nothing is sent.
    opened.setDraft(u"  \n "_s);
    opened.send();
    drainEvents();
    EXPECT_EQ(moodle->callCount(kSendCall), 0u);

    // The pending message with its negative id first, gone once the stored copy is there.
    const auto hold = moodle->hold(kSendCall);
    opened.setDraft(u"  Добрый день! "_s);
    opened.send();
    // The draft is emptied as soon as sending starts, so the user can type the next message while
    // this one is on its way.
    EXPECT_EQ(opened.draft(), QString());
    ASSERT_EQ(opened.messages().size(), stored + 1);
    const QVariantMap pending = opened.messages().front().toMap();
    EXPECT_TRUE(pending.value(u"pending"_s).toBool());
    // Ids from the site are positive, so a negative one cannot clash with a stored message. The
    // composer test also uses the sign to tell the two apart.
    EXPECT_LT(pending.value(u"id"_s).toLongLong(), 0);
    EXPECT_EQ(pending.value(u"text"_s).toString(), u"Добрый день!"_s);
    EXPECT_TRUE(pending.value(u"own"_s).toBool());
    opened.send(); // one send at a time
    ASSERT_TRUE(settle([&]() { return hold->arrived() == 1; }));
    hold->release();
    ASSERT_TRUE(settle([&]() { return !opened.sending(); }));
    EXPECT_EQ(moodle->callCount(kSendCall), 1u);
    // Still one above the baseline: the stored message took the place of the pending one.
    ASSERT_EQ(opened.messages().size(), stored + 1);
    EXPECT_FALSE(opened.messages().front().toMap().value(u"pending"_s).toBool());
    EXPECT_EQ(opened.messages().front().toMap().value(u"text"_s).toString(), u"Добрый день!"_s);

    // Refused: the text comes back before what was typed meanwhile, with the notice.
    moodle->messaging().refuseMessages("Сообщение отклонено");
    const auto second = moodle->hold(kSendCall);
    opened.setDraft(u"Первое"_s);
    opened.send();
    ASSERT_TRUE(settle([&]() { return second->arrived() == 1; }));
    // Typed while the first text is still being sent. When that fails, both have to survive: the
    // failed text first, then a line break, then this one.
    opened.setDraft(u"Второе"_s);
    QStringList replaced;
    QObject::connect(&opened, &ChatController::draftReplaced, [&replaced](const QString &text) { replaced << text; });
    second->release();
    ASSERT_TRUE(settle([&]() { return !opened.sending(); }));
    EXPECT_EQ(opened.draft(), u"Первое\nВторое"_s);
    EXPECT_EQ(replaced, QStringList{u"Первое\nВторое"_s});
    EXPECT_EQ(snackBars->text(), u"Ошибка отправки сообщения"_s);
    EXPECT_EQ(opened.messages().size(), stored + 1) << "the pending message is gone";
    moodle->messaging().refuseMessages(std::nullopt);
    snackBars->dismiss();

    // After a failed refresh sending is refused with the notice and the text stays.
    moodle->planReply(kMessagesCall, unavailable());
    opened.refresh();
    // The notice for saved messages is the sign that the chat now counts as offline, which is the
    // state in which send() has to refuse.
    ASSERT_TRUE(settle([&]() { return opened.showSavedNotice(); }));
    opened.setDraft(u"Офлайн"_s);
    opened.send();
    EXPECT_EQ(snackBars->text(), u"Для отправки нужно подключение к Moodle. Текст сохранён в поле сообщения."_s);
    EXPECT_EQ(opened.draft(), u"Офлайн"_s);
    // Two requests in all: the message that went through and the one the site refused. The offline
    // attempt never left.
    EXPECT_EQ(moodle->callCount(kSendCall), 2u);
}

TEST_F(MessengerScreensTest, AFirstMessageToANewUserFindsTheNewConversationAndStartsPolling)
{
    ChatController &opened = openChat({.userId = 5134, .fullName = u"Павлов Кирилл Олегович"_s});
    ASSERT_EQ(opened.body(), u"noConversation"_s);
    opened.setDraft(u"Здравствуйте!"_s);
    opened.send();
    ASSERT_TRUE(settle([&]() { return !opened.sending(); }));
    // The chat was opened for a user only, so the id can only have been found after the message
    // created the conversation.
    ASSERT_TRUE(opened.conversationId().has_value());
    EXPECT_EQ(activeConversation(), opened.conversationId());
    ASSERT_NE(opened.polling(), nullptr);
    EXPECT_TRUE(opened.polling()->isRunning());
    ASSERT_TRUE(settle([&]() { return opened.body() == u"list"_s; }));
    EXPECT_EQ(opened.messages().front().toMap().value(u"text"_s).toString(), u"Здравствуйте!"_s);
}

TEST_F(MessengerScreensTest, TheChatPollsEvery15SecondsBacksOffAndStopsWithLogoutAndClose)
{
    // Time moves only as this test says: a timer fired while the first run settles would
    // move the clock on towards the next poll before it is counted.
    scheduler->setAutoAdvance(false);
    ChatController &opened = openChat({.conversationId = 701});
    // The first run refreshes, then marks read.
    ASSERT_TRUE(kelmor::testing::runUntil(
        [&]() { return moodle->callCount(kMarkReadCall) == 1 && moodle->messaging().unreadCount(5120, 701) == 0; }));

    // Taken after the first run has refreshed and marked the chat as read, so from here on one
    // more request means one more poll.
    const std::size_t reads = moodle->callCount(kMessagesCall);
    // One second short of the 15 second interval. The second added below completes it, and the
    // poll has to bring the message that arrived meanwhile.
    scheduler->advanceBy(14s);
    drainEvents();
    EXPECT_EQ(moodle->callCount(kMessagesCall), reads);
    moodle->messaging().receive(701, 3101, "Жду отчёт к пятнице.");
    scheduler->advanceBy(1s);
    ASSERT_TRUE(settle([&]() { return moodle->callCount(kMarkReadCall) == 2; }));
    EXPECT_EQ(opened.messages().front().toMap().value(u"text"_s).toString(), u"Жду отчёт к пятнице."_s);

    // A failed run: the next waits 60 s.
    moodle->planReply(kMessagesCall, unavailable());
    scheduler->advanceBy(15s);
    // Both parts are needed: the failure is counted, and the run is over, so the wait for the next
    // one has begun before time is moved.
    ASSERT_TRUE(settle([&]() { return opened.polling()->failures() == 1 && !opened.polling()->isInFlight(); }));
    const std::size_t afterFailure = moodle->callCount(kMessagesCall);
    // 59 s would have covered three polls at the normal interval. Only the second after it reaches
    // the 60 s wait, and the success then sets the failures back to 0.
    scheduler->advanceBy(59s);
    drainEvents();
    EXPECT_EQ(moodle->callCount(kMessagesCall), afterFailure);
    scheduler->advanceBy(1s);
    ASSERT_TRUE(settle([&]() { return opened.polling()->failures() == 0 && !opened.polling()->isInFlight(); }));

    // Logout stops it.
    runTask(container->get(authManagerNotifierProvider).logout());
    EXPECT_FALSE(opened.polling()->isRunning());
    const std::size_t stopped = moodle->callCount(kMessagesCall);
    // Far longer than both the 15 s interval and the 60 s wait, so a timer left running would show
    // up as a request.
    scheduler->advanceBy(5min);
    drainEvents();
    EXPECT_EQ(moodle->callCount(kMessagesCall), stopped);
}

TEST_F(MessengerScreensTest, NearTheOldestEndOneOlderPageIsLoaded)
{
    // With the 4 messages already on the site this makes 64: a first page of 50 and an older one
    // of 14.
    for (int i = 0; i < 60; ++i)
        moodle->messaging().receive(701, 3101, "Сообщение " + std::to_string(i));
    ChatController &opened = openChat({.conversationId = 701});
    ASSERT_TRUE(settle([&]() { return opened.messages().size() == 50; }));
    const std::size_t pages = moodle->callCount(kMessagesCall);

    // One unit beyond the limit does nothing, while the limit itself, on the next call, already
    // starts the load.
    opened.scrolled(ChatController::kOlderPageDistance + 1);
    EXPECT_FALSE(opened.loadingOlder());
    opened.scrolled(ChatController::kOlderPageDistance);
    EXPECT_TRUE(opened.loadingOlder());
    opened.scrolled(10); // one at a time
    ASSERT_TRUE(settle([&]() { return !opened.loadingOlder(); }));
    EXPECT_EQ(moodle->callCount(kMessagesCall), pages + 1);
    EXPECT_EQ(opened.messages().size(), 64);

    // Nothing older is left: no more loads.
    opened.scrolled(0);
    drainEvents();
    EXPECT_EQ(moodle->callCount(kMessagesCall), pages + 1);

    // A refresh starts over from the newest page: the top reached meanwhile waits for it,
    // with no busy sign of its own, and its one older page follows the refresh.
    const auto held = moodle->hold(kMessagesCall);
    opened.refresh();
    ASSERT_TRUE(settle([&]() { return held->arrived() == 1; }));
    opened.scrolled(0);
    EXPECT_TRUE(opened.busy());
    EXPECT_FALSE(opened.loadingOlder());
    held->release();
    ASSERT_TRUE(settle([&]() { return !opened.busy() && !opened.loadingOlder(); }));
    // One older page from before, then the refresh and the one page that follows it, which makes
    // three.
    EXPECT_EQ(moodle->callCount(kMessagesCall), pages + 3);
    EXPECT_EQ(opened.messages().size(), 64);
}

TEST_F(MessengerScreensTest, OfflineTheDashboardAndTheChatShowTheStoredRowsWithTheirBanners)
{
    // Stored once, then the site is gone.
    openDashboard();
    openChat({.conversationId = 701});
    // Waits until the messages are shown as fresh. Only then are they in the store for the offline
    // part to find.
    ASSERT_TRUE(settle([&]() { return chat->body() == u"list"_s && !chat->showSavedNotice(); }));
    chat.reset();
    dashboard.reset();
    moodleService.stop();
    // Drops the list that was fetched while online, so the dashboards below are built from the
    // stored rows alone.
    container->invalidate(offlineConversationsNotifierProvider);

    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        dashboard.reset(state::cppOwned(new MessengerDashboardController(*container)));
        showPage(u"MessengerDashboardScreen.qml"_s, dashboard.get(), look);
        ASSERT_TRUE(settle([&]() { return dashboard->showSavedNotice(); }));
        // The rows are there although the site is gone. Only the banner has to wait, so that a
        // short outage does not make it flash.
        EXPECT_EQ(dashboard->conversations().size(), 5) << "shown at once from the store";
        ASSERT_TRUE(shows(u"conversation0"_s));
        EXPECT_FALSE(shows(u"messengerSavedNotice"_s)) << "the banner waits 2 s";
        scheduler->advanceBy(2s);
        ASSERT_TRUE(shows(u"messengerSavedNotice"_s));
        EXPECT_TRUE(text(u"savedMoodleNoticeText"_s).startsWith(u"Сохранённая копия. Обновления не проверены"_s));
        keepScreenshot(harness->grabPainted(), u"messenger"_s, look);
        // Search mode hides the banner; Escape leaves it.
        dashboard->toggleSearch();
        EXPECT_FALSE(shows(u"messengerSavedNotice"_s));
        EXPECT_TRUE(shows(u"searchHint"_s));
        if (look.width > 1000)
            keepScreenshot(harness->grabPainted(), u"messenger-search"_s, look);
        dashboard->leaveSearch();
        EXPECT_EQ(warningsBesidesPictures(), QStringList());
        // The page is closed before the controller it is bound to. The next look then builds both
        // again and the 2 s of the banner start from zero.
        harness.reset();
        dashboard.reset();

        chat.reset(state::cppOwned(new ChatController(*container, {.conversationId = 701})));
        showPage(u"ChatScreen.qml"_s, chat.get(), look);
        ASSERT_TRUE(settle([&]() { return chat->showSavedNotice(); }));
        EXPECT_EQ(text(u"chatTitle"_s), u"Морозов Дмитрий Алексеевич"_s);
        ASSERT_TRUE(shows(u"bubble0"_s));
        scheduler->advanceBy(2s);
        ASSERT_TRUE(shows(u"chatSavedNotice"_s));
        EXPECT_TRUE(text(u"savedMoodleNoticeText"_s).startsWith(u"Сохранённые сообщения. Для новых сообщений и отправки нужна сеть."_s));
        keepScreenshot(harness->grabPainted(), u"chat"_s, look);
        EXPECT_EQ(warningsBesidesPictures(), QStringList());
        harness.reset();
        chat.reset();
        // A notice left open would otherwise be carried into the next look and its screenshots.
        snackBars->dismiss();
    }
}

TEST_F(MessengerScreensTest, TheComposerSendsOnEnterAndBreaksTheLineOnShiftEnterAndABubbleIsCopiedByTap)
{
    chat.reset(state::cppOwned(new ChatController(*container, {.conversationId = 701})));
    QQuickItem *page = showPage(u"ChatScreen.qml"_s, chat.get(), kLooks[0]);
    // Waiting for the poll to end as well keeps a late refresh from changing the list while keys
    // are being sent.
    ASSERT_TRUE(settle([&]() {
        return chat->body() == u"list"_s && !chat->busy() && !chat->showSavedNotice() && chat->polling()
               && !chat->polling()->isInFlight();
    }));
    // Keyboard focus takes effect only in an active window.
    harness->window().requestActivate();
    QQuickItem *composer = item(u"composer"_s);

    // Tab leaves the composer for the send button and Shift+Tab goes back to the messages;
    // no tab character is typed into the message.
    composer->forceActiveFocus(Qt::TabFocusReason);
    type(u"Ещё"_s);
    key(Qt::Key_Tab);
    EXPECT_EQ(focusedStop(harness->window(), page), item(u"sendButton"_s));
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(composer->hasActiveFocus());
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedStop(harness->window(), page), item(u"messageList"_s));
    // The text is the same after Tab and Shift+Tab, so neither was typed into the field.
    EXPECT_EQ(composer->property("text").toString(), u"Ещё"_s);
    EXPECT_EQ(unreachableByTab(page), QStringList());
    composer->setProperty("text", QString());

    composer->forceActiveFocus();
    type(u"Строка"_s);
    key(Qt::Key_Return, Qt::ShiftModifier);
    type(u"вторая"_s);
    EXPECT_EQ(composer->property("text").toString(), u"Строка\nвторая"_s);
    EXPECT_EQ(moodle->callCount(kSendCall), 0u);
    key(Qt::Key_Enter); // the keypad's Enter goes to the field
    EXPECT_EQ(moodle->callCount(kSendCall), 0u);
    // Takes back the line break that the keypad's Enter put into the text, so the message sent has
    // the one break from Shift+Return.
    key(Qt::Key_Backspace);
    key(Qt::Key_Return);
    EXPECT_EQ(composer->property("text").toString(), QString()) << "sent: the composer is cleared";
    ASSERT_TRUE(settle([&]() { return !chat->sending(); }));
    EXPECT_EQ(moodle->callCount(kSendCall), 1u);
    // Read from the site's own copy: the break in the text arrives there as a line break tag
    // inside Moodle's wrapper.
    EXPECT_EQ(moodle->messaging().messages(701).back()["text"].get<std::string>(),
              "<div class=\"text_to_html\">Строка<br />вторая</div>") << "the line break went with it";

    // A positive id means the stored message has replaced the pending one, so the tap below hits
    // the final bubble.
    ASSERT_TRUE(settle([&]() { return chat->messages().front().toMap().value(u"id"_s).toLongLong() > 0; }));
    click(QmlHarness::findInItemTree(item(u"bubble0"_s), u"bubble"_s));
    EXPECT_EQ(clipboard->texts, QStringList{chat->messages().front().toMap().value(u"text"_s).toString()});
    EXPECT_EQ(snackBars->text(), u"Сообщение скопировано"_s);
    EXPECT_EQ(warningsBesidesPictures(), QStringList());
}

TEST_F(MessengerScreensTest, AMessageSentBeforeTheOtherMemberIsKnownWaitsForItInsteadOfFailing)
{
    // Opened by its conversation with nothing stored: the other member comes from a list
    // that is held on its way.
    const auto conversations = moodle->hold(kConversationsCall);
    chat.reset(state::cppOwned(new ChatController(*container, {.conversationId = 701})));
    // The messages have arrived but the list of conversations is still held, so the chat has
    // something to show and nobody yet to send to.
    ASSERT_TRUE(settle([&]() { return chat->body() == u"list"_s && conversations->arrived() >= 1; }));
    chat->setDraft(u"Здравствуйте"_s);
    chat->send();
    // The send counts as running while it waits for the member, although no request has gone out.
    // Releasing the list lets it continue without a second tap.
    ASSERT_TRUE(settle([&]() { return chat->sending(); }));
    EXPECT_EQ(moodle->callCount(kSendCall), 0u);
    conversations->release();
    ASSERT_TRUE(settle([&]() { return !chat->sending(); }));
    EXPECT_EQ(moodle->callCount(kSendCall), 1u);
    EXPECT_EQ(chat->draft(), QString()) << "nothing is put back as failed";
    // The text is not put back and no failure notice appears, as would happen after a refused
    // message.
    EXPECT_NE(snackBars->text(), u"Ошибка отправки сообщения"_s);
}

TEST_F(MessengerScreensTest, SavedMessagesStayInSightWhileTheChatRefreshesWithOnlyASmallSpinnerAbove)
{
    // Stored once; then every refresh is held on its way.
    openChat({.conversationId = 701});
    ASSERT_TRUE(settle([&]() { return chat->body() == u"list"_s && !chat->busy(); }));
    chat.reset();

    for (const Look &look : {kLooks[2], kLooks[3]}) {
        SCOPED_TRACE(look.name);
        // A new hold for each look, because the one before was released. Made before the chat, so
        // its first refresh is already caught.
        const auto held = moodle->hold(kMessagesCall);
        chat.reset(state::cppOwned(new ChatController(*container, {.conversationId = 701})));
        showPage(u"ChatScreen.qml"_s, chat.get(), look);
        ASSERT_TRUE(settle([&]() { return held->arrived() == 1 && chat->polling(); }));
        EXPECT_EQ(chat->body(), u"list"_s);
        EXPECT_TRUE(chat->busy());
        EXPECT_TRUE(shows(u"bubble0"_s)) << "the saved messages are shown";
        // The large spinner belongs to an empty body only. With saved messages in place the small
        // sign in the title bar has to do.
        EXPECT_FALSE(shows(u"chatProgress"_s)) << "no spinner over them";
        EXPECT_TRUE(shows(u"chatBusy"_s));
        EXPECT_FALSE(shows(u"olderProgress"_s)) << "one busy sign for a refresh, the title bar's";
        keepScreenshot(harness->grabPainted(), u"chat-refreshing"_s, look);
        held->release();
        ASSERT_TRUE(settle([&]() { return !chat->busy(); }));
        EXPECT_FALSE(shows(u"chatBusy"_s));
        EXPECT_FALSE(shows(u"olderProgress"_s)) << "the short conversation has nothing older";
        EXPECT_EQ(warningsBesidesPictures(), QStringList());
        harness.reset();
        chat.reset();
    }

    // Nothing stored: the centred spinner stands in for the empty body.
    const auto conversations = moodle->hold(kConversationsCall);
    // Opened for a user without a conversation, so it first asks for the list. While that is held
    // the chat cannot tell whether there is a conversation, and the body stays at loading rather
    // than inviting a first message.
    ChatController fresh(*container, {.userId = 5134, .fullName = u"Павлов Кирилл Олегович"_s});
    ASSERT_TRUE(settle([&]() { return conversations->arrived() == 1; }));
    EXPECT_EQ(fresh.body(), u"loading"_s);
    EXPECT_TRUE(fresh.busy());
    conversations->release();
    ASSERT_TRUE(settle([&]() { return !fresh.busy(); }));
    EXPECT_EQ(fresh.body(), u"noConversation"_s);
}

TEST_F(MessengerScreensTest, EveryControlOfTheDashboardAndItsRequestsDialogIsReachableByTab)
{
    openDashboard();
    ASSERT_TRUE(settle([&]() { return dashboard->conversations().size() == 5 && !dashboard->showSavedNotice(); }));
    for (const Look &look : kLooks) {
        SCOPED_TRACE(look.name);
        QQuickItem *page = showPage(u"MessengerDashboardScreen.qml"_s, dashboard.get(), look);
        // How many rows fit depends on the height of the look, so either of the last two will do.
        ASSERT_TRUE(shows(u"conversation4"_s) || shows(u"conversation3"_s));
        keepScreenshot(harness->grabPainted(), u"messenger-online"_s, look);
        // The walk through all tab stops is done for one narrow and one wide look. The others only
        // take screenshots and leave search mode by a direct call.
        const bool walk = look.width < 1000 ? !look.dark : look.terminal; // a narrow and a wide window
        if (walk) {
            EXPECT_EQ(unreachableByTab(page), QStringList());
        }

        // Search mode: the field, the results and their chat buttons.
        dashboard->toggleSearch();
        dashboard->setSearchText(u"Мор"_s);
        ASSERT_TRUE(settle([&]() { return !dashboard->searchLoading() && !dashboard->results().isEmpty(); }));
        ASSERT_TRUE(shows(u"result0"_s));
        keepScreenshot(harness->grabPainted(), u"messenger-results"_s, look);
        if (walk) {
            EXPECT_EQ(unreachableByTab(page), QStringList());
            key(Qt::Key_Escape);
            EXPECT_FALSE(dashboard->searchMode()) << "Escape leaves the search";
        } else {
            dashboard->leaveSearch();
        }

        // The requests dialog: opened from its button by keyboard, walked, closed by Escape.
        QObject *dialog = page->findChild<QObject *>(u"contactRequestsDialog"_s);
        ASSERT_NE(dialog, nullptr);
        QMetaObject::invokeMethod(dialog, "open");
        // A Qt Quick popup reports `opened` only after its enter transition, so the walk does not
        // start on a dialog still moving in.
        ASSERT_TRUE(settle([&]() { return dialog->property("opened").toBool(); }));
        // The parent of the content item is the popup's own item, which also holds the header and
        // the footer with its buttons. Walking the content alone would miss those.
        QQuickItem *box = dialog->property("contentItem").value<QQuickItem *>()->parentItem();
        ASSERT_NE(box, nullptr);
        // Each try draws a frame, because the rows of the list are created only when the view is
        // laid out.
        ASSERT_TRUE(settle([&]() {
            (void)harness->grab();
            QQuickItem *row = QmlHarness::findInItemTree(box, u"request0"_s);
            return row && row->isVisible();
        }));
        keepScreenshot(harness->grabPainted(), u"contact-requests"_s, look);
        if (walk) {
            const QStringList missed = unreachableByTab(box);
            EXPECT_EQ(missed, QStringList());
            // Without any tab stop the list of missed controls would be empty too, and the check
            // above would pass for nothing.
            EXPECT_FALSE(tabStops(box).isEmpty());
            key(Qt::Key_Escape);
            EXPECT_TRUE(settle([&]() { return !dialog->property("visible").toBool(); })) << "Escape closes it";
        }
        EXPECT_EQ(warningsBesidesPictures(), QStringList());
        // Only the page goes here. The dashboard controller serves every look, which is why each
        // round has to leave search mode before it ends.
        harness.reset();
    }
}

// A chat opened from the list, by keyboard or by pointer, takes the keyboard into its
// composer, so that typing starts the message; it stays there after a message goes,
// whether Enter or the send button sent it.
TEST_F(MessengerScreensTest, AnOpenedChatTakesTheKeyboardIntoItsComposerAndKeepsItAfterSending)
{
    showApp();
    harness->window().requestActivate();
    // Both ways of opening run in the same application, one after the other, so the second also
    // shows that the first left nothing behind.
    for (const bool byKeyboard : {true, false}) {
        SCOPED_TRACE(byKeyboard ? "by keyboard" : "by pointer");
        ASSERT_TRUE(MessengerDashboardController::open(*container));
        ASSERT_TRUE(settle([&]() { return shows(u"conversation0"_s); }));
        QQuickItem *list = item(u"conversationList"_s);
        ASSERT_NE(list, nullptr);
        if (byKeyboard) {
            // Focus alone is not enough to open anything: Return has to act on the list's current
            // row.
            list->forceActiveFocus(Qt::TabFocusReason);
            key(Qt::Key_Return);
        } else {
            click(item(u"conversation0"_s));
        }
        ASSERT_TRUE(settle([&]() { return top<ChatController>() != nullptr && !top<ChatController>()->busy(); }));
        ChatController *opened = top<ChatController>();
        QQuickItem *composer = item(u"composer"_s);
        ASSERT_NE(composer, nullptr);
        EXPECT_TRUE(composer->hasActiveFocus()) << "the composer holds the keyboard";

        // Counted anew in each round, since the requests of the first round are still in the total
        // during the second.
        const std::size_t sent = moodle->callCount(kSendCall);
        type(u"Добрый день"_s);
        key(Qt::Key_Return);
        ASSERT_TRUE(settle([&]() { return !opened->sending() && moodle->callCount(kSendCall) == sent + 1; }));
        EXPECT_TRUE(composer->hasActiveFocus()) << "after Enter";
        type(u"Ещё вопрос"_s);
        // A click on a button could move the focus to it. The check after the send makes sure that
        // the composer still has it.
        click(item(u"sendButton"_s));
        ASSERT_TRUE(settle([&]() { return !opened->sending() && moodle->callCount(kSendCall) == sent + 2; }));
        EXPECT_TRUE(composer->hasActiveFocus()) << "after the send button";
        EXPECT_EQ(composer->property("text").toString(), QString());

        navigator->pop(); // the chat
        navigator->pop(); // the list
        // Waits until neither controller is on the stack. Otherwise the next round could find the
        // old chat and type into a page that is closing.
        ASSERT_TRUE(settle([&]() { return top<ChatController>() == nullptr && top<MessengerDashboardController>() == nullptr; }));
    }
    EXPECT_EQ(warningsBesidesPictures(), QStringList());
}
