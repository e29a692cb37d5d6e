/*
 * Works out which conversation a chat page shows, mirrors its stored messages and puts the ones
 * still being sent in front. The constructor starts initChat, which finds the conversation and the
 * other member, watches the stored messages and then starts the polling that runs refreshChat.
 * State changes are announced with changed(), and updateMessages rebuilds the list from that
 * signal. The coroutines are static and hold the controller by QPointer, because the page may
 * close while they are suspended; after a co_await the pointer has to be checked before it is
 * used. Refreshing and loading older pages exclude each other through m_refreshing and
 * m_olderPageHeld.
 */
#include "features/elearning/messenger/chat_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/async/stale_session_exception.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/routes.h"
#include "core/platform/clipboard.h"
#include "core/services/foreground_polling.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/messenger/messenger_api.h"
#include "features/elearning/messenger/messaging_api.h"
#include "features/elearning/messenger/messenger_polling_service.h"
#include "features/elearning/messenger/messenger_repository.h"
#include "features/elearning/messenger/offline_messenger_notifiers.h"
#include "features/elearning/people/user_profile_controller.h"
#include "features/offline_courses/moodle_file_cache.h"

#include <QDateTime>

namespace kelmor {

namespace {

const QString kNoMessages = QStringLiteral("Нет сообщений. Напишите первым!");
const QString kNotSaved = QStringLiteral("История этого диалога ещё не сохранена.");
const QString kHistoryFailed = QStringLiteral("Не удалось загрузить историю диалога");
const QString kOfflineSend = QStringLiteral("Для отправки нужно подключение к Moodle. Текст сохранён в поле сообщения.");
const QString kSendFailed = QStringLiteral("Ошибка отправки сообщения");
const QString kOlderFailed = QStringLiteral("Не удалось загрузить более ранние сообщения");
const QString kCopied = QStringLiteral("Сообщение скопировано");

// The other member of the first conversation with `id`, or nothing.
std::optional<ConversationMember> memberOf(const QList<Conversation> &conversations, qint64 id,
                                           std::optional<qint64> currentUserId)
{
    // An unknown current user is passed on as id 0. Only the first conversation with the id is
    // asked, even if it has no other member to give.
    for (const Conversation &conversation : conversations) {
        if (conversation.id == id)
            return conversation.getOtherMember(currentUserId.value_or(0));
    }
    return std::nullopt;
}

// Also runs from the destructor, so a container that is already gone is skipped and a standard
// exception stays inside; one leaving a destructor would end the program.
void setActiveConversation(const QPointer<state::ProviderContainer> &container, std::optional<qint64> id)
{
    if (!container)
        return;
    try {
        container->read(messengerPollingServiceProvider)->setActiveConversationId(id);
    } catch (const std::exception &) {
        // Only notifications depend on it.
    }
}

} // namespace

ChatController::ChatController(state::ProviderContainer &container, Arguments arguments, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_client(container.read(elearningApiClientProvider))
    , m_scheduler(container.read(schedulerProvider))
    , m_snackBars(container.read(snackBarsProvider))
    , m_clipboard(container.read(clipboardProvider))
    , m_argumentConversation(arguments.conversationId)
    , m_userId(arguments.userId)
    , m_fullName(arguments.fullName)
    , m_imageUrl(arguments.profileImageUrl)
{
    // Connected before initChat starts, since that emits changed() before its first suspension.
    // Slots run in the order of their connection, so the list is rebuilt before later listeners of
    // changed() read it.
    connect(this, &ChatController::changed, this, &ChatController::updateMessages);
    // The registered task may be called at a time when the controller no longer exists, so it
    // holds a QPointer and not `this`.
    QPointer<ChatController> self(this);
    m_unregister = container.read(sessionTaskRegistryProvider)->registerTask([self]() {
        if (self)
            self->stopPolling();
    });
    async::fireAndForget(initChat(this), QStringLiteral("chat"));
}

ChatController::~ChatController()
{
    // Polling stops and the session's task is unregistered before the active conversation is
    // cleared, after which notifications for this chat are no longer held back.
    stopPolling();
    if (m_unregister)
        m_unregister();
    setActiveConversation(m_container, std::nullopt);
}

std::optional<Navigator::Route> ChatController::open(state::ProviderContainer &container, Arguments arguments)
{
    auto *controller = new ChatController(container, std::move(arguments));
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    return container.read(navigatorProvider)->push(routes::chat, properties, state::cppOwned(controller));
}

QString ChatController::title() const
{
    return m_fullName.isEmpty() ? QStringLiteral("Диалог") : m_fullName;
}

QUrl ChatController::avatar() const
{
    // Without an image address the avatar is an empty QUrl and the image cache is not asked.
    return m_imageUrl.isEmpty() ? QUrl() : moodleCachedImage(m_imageUrl);
}

bool ChatController::refreshFailed() const
{
    // False while no messages are watched, so a chat without a conversation never counts as
    // offline.
    return m_messages && m_messages->isOffline();
}

QString ChatController::body() const
{
    // Saved messages are never hidden behind a spinner: the title bar's indicator says
    // that work goes on.
    if (m_loading)
        return hasSomethingToShow() ? QStringLiteral("list") : QStringLiteral("loading");
    // An error of the resolution hides even stored messages, while during loading, handled above,
    // they are still shown.
    if (!m_error.isEmpty())
        return QStringLiteral("error");
    // The checks below dereference m_messages freely because this one has ruled out null; keep it
    // ahead of them.
    if (!m_conversationId || !m_messages)
        return QStringLiteral("noConversation");
    if (m_messages->isLoading())
        return hasSomethingToShow() ? QStringLiteral("list") : QStringLiteral("messagesLoading");
    // Comes before the test for something to show, so a read error wins over messages that are
    // already listed.
    if (m_messages->hasError())
        return QStringLiteral("messagesError");
    if (!hasSomethingToShow())
        return QStringLiteral("empty");
    return QStringLiteral("list");
}

bool ChatController::hasSomethingToShow() const
{
    // A message being sent counts as well, so a conversation with no stored messages shows the
    // list as soon as its first one is on the way.
    return !m_pending.isEmpty() || (m_messages && !m_messages->state().items.isEmpty());
}

bool ChatController::refreshing() const
{
    // m_refreshing counts the runs of refreshChat, while sendMessage refreshes the notifier
    // without counting, so the notifier's own flag is asked too.
    return m_refreshing > 0 || (m_messages && m_messages->isRefreshing());
}

bool ChatController::busy() const
{
    return m_loading || refreshing() || (m_messages && m_messages->isLoading());
}

QString ChatController::bodyText() const
{
    // Derives the text from body() so that the two cannot disagree. m_messages needs no null check
    // for "messagesError", as body() gives that only when messages are watched.
    const QString shown = body();
    if (shown == u"error")
        return m_error;
    if (shown == u"messagesError")
        return QStringLiteral("Ошибка: ") + m_messages->errorText();
    if (shown == u"noConversation")
        return kNoMessages;
    // An empty list after a failed refresh says only that nothing was saved, not that the
    // conversation has no messages, hence the two texts.
    if (shown == u"empty")
        return refreshFailed() ? kNotSaved : kNoMessages;
    return {};
}

void ChatController::updateMessages()
{
    // Called on each changed(), also when only the title or the busy state moved; comparing whole
    // lists by value keeps those from reaching the list view.
    QVariantList next = buildMessages();
    if (next == m_shownMessages)
        return;
    // Stored before the signal, because messages() hands out this copy to whoever reacts to it.
    m_shownMessages = std::move(next);
    Q_EMIT messagesChanged();
}

QVariantList ChatController::buildMessages() const
{
    // Pending messages go first and the stored ones follow in the notifier's order. The positions
    // in this list are the indexes that copy() takes.
    QVariantList list;
    const auto add = [&](const Message &message) {
        // The seconds since the epoch are turned into local time, so the bubble shows the hour of
        // the device.
        const QDateTime time = QDateTime::fromSecsSinceEpoch(message.timeCreated);
        list.append(QVariantMap{
            {QStringLiteral("id"), message.id},
            {QStringLiteral("text"), message.cleanText()},
            {QStringLiteral("time"), time.toString(QStringLiteral("HH:mm"))},
            {QStringLiteral("own"), m_currentUserId && message.userIdFrom == *m_currentUserId},
            {QStringLiteral("pending"), message.id < 0},
        });
    };
    // The "pending" mark rests on the sign of the id: sendMessage gives its temporary messages
    // negative ones. "own" stays false while the current user is unknown, even for a pending
    // message.
    for (const Message &message : m_pending)
        add(message);
    if (m_messages) {
        for (const Message &message : m_messages->state().items)
            add(message);
    }
    return list;
}

bool ChatController::showSavedNotice() const
{
    // Needs data on show: during a load, or when the read ended in an error, there is no saved
    // copy to speak of and the banner stays away.
    return m_conversationId && m_messages && m_messages->state().status == OfflineListStatus::data && refreshFailed()
           && !m_messages->isLoading();
}

QDateTime ChatController::savedAt() const
{
    // With nothing watched this is an invalid QDateTime.
    return m_messages ? m_messages->savedAtTime() : QDateTime();
}

void ChatController::setDraft(const QString &text)
{
    // Sends no signal, as the text comes from the field itself; draftReplaced would make the field
    // take it again and move its caret.
    m_draft = text;
}

void ChatController::replaceDraft(const QString &text)
{
    m_draft = text;
    Q_EMIT draftReplaced(text);
}

// The stored messages of `id`, watched (nothing for no conversation); the same
// conversation is not watched twice.
void ChatController::watchMessages(std::optional<qint64> id)
{
    // Returns when this conversation is already watched, or when none is watched and none is asked
    // for. An id whose notifier is missing falls through and is tried again.
    if (id == m_watchedConversation && (m_messages || !id))
        return;
    // The old notifier can outlive this switch, because a running refreshChat or loadOlder holds
    // its own shared pointer. Without the disconnect its changes would still be reported as those
    // of the new conversation.
    disconnect(m_messagesConnection);
    m_subscription.release();
    m_messages.reset();
    m_watchedConversation = id;
    if (!m_container || !id)
        return;
    m_messages = m_container->listen(offlineMessagesNotifierProvider(*id), m_subscription);
    // Listeners hear of the new state first; then an older page that was held back gets its
    // chance, since this change may be the one that ends a refresh.
    m_messagesConnection = connect(m_messages.get(), &OfflineMessagesNotifier::stateChanged, this, [this]() {
        Q_EMIT changed();
        resumeHeldOlderPage();
    });
}

// Resolution -----------------------------------------------------------------------------

QCoro::Task<> ChatController::initChat(QPointer<ChatController> self)
{
    // Runs from the constructor and again from sendMessage once the first message of a new chat is
    // sent. The caller passes a live controller, so `self` needs no check before the first
    // co_await.
    self->m_loading = true;
    self->m_error.clear();
    Q_EMIT self->changed();
    const std::shared_ptr<ElearningApiClient> client = self->m_client;
    std::optional<qint64> conversationId = self->m_argumentConversation;
    // A named conversation's stored messages show while it is being resolved.
    if (conversationId && *conversationId != -1)
        self->watchMessages(conversationId);
    try {
        QCoro::Task<MoodleResult<std::optional<qint64>>> asking = client->getCurrentUserId();
        const MoodleResult<std::optional<qint64>> currentUser = co_await std::move(asking);
        if (!self)
            co_return;
        // An error result is passed over like an exception: the user stays unknown and the
        // resolution goes on.
        if (currentUser.isOk())
            self->m_currentUserId = currentUser.value();
    } catch (const std::exception &) {
        // No own messages then: every bubble stands on the left.
    }
    if (!self)
        co_return;
    try {
        const std::shared_ptr<MessengerRepository> repository = self->m_container->read(messengerRepositoryProvider);
        QCoro::Task<MoodleResult<QList<Conversation>>> reading = repository->getLocalConversations();
        const MoodleResult<QList<Conversation>> stored = co_await std::move(reading);
        if (!self)
            co_return;
        // Thrown so that an error result and a real exception end in the same handler below, which
        // shows the history error.
        if (stored.isError())
            throw std::runtime_error(stored.error().message().toStdString());
        QList<Conversation> conversations = stored.value();
        const std::optional<qint64> current = self->m_currentUserId;
        const std::optional<qint64> other = self->m_userId;
        // Dereferences `other`, so both uses below test `other` first.
        const auto hasMember = [&](const Conversation &conversation) {
            const std::optional<ConversationMember> member = conversation.getOtherMember(current.value_or(0));
            return member && member->id == *other;
        };
        // The server is asked only for a chat opened by its user whom no stored conversation
        // contains. If that sync fails, the stored list is kept and the chat ends up without a
        // conversation rather than with an error.
        if (!conversationId && other && std::none_of(conversations.begin(), conversations.end(), hasMember)) {
            QCoro::Task<MoodleResult<QList<Conversation>>> syncing = repository->syncConversations();
            const MoodleResult<QList<Conversation>> synced = co_await std::move(syncing);
            if (!self)
                co_return;
            if (synced.isOk())
                conversations = synced.value();
        }
        if (!conversationId && other) {
            const auto found = std::find_if(conversations.begin(), conversations.end(), hasMember);
            if (found != conversations.end())
                conversationId = found->id;
        }
        // Runs when either the id or the name of the other user is missing, and then replaces id,
        // name and picture together so that they belong to one member.
        if (conversationId && (!self->m_userId || self->m_fullName.isEmpty())) {
            if (const std::optional<ConversationMember> member = memberOf(conversations, *conversationId, current)) {
                self->m_userId = member->id;
                self->m_fullName = member->fullName;
                self->m_imageUrl = member->profileImageUrl;
            }
        }
    } catch (const StaleSessionException &) {
        // A stale session ends the resolution without the history error.
        co_return;
    } catch (const std::exception &) {
        // The exception may arrive after a suspension during which the controller was deleted.
        if (self) {
            self->m_error = kHistoryFailed;
            self->m_loading = false;
            Q_EMIT self->changed();
        }
        co_return;
    }
    if (!self)
        co_return;
    // Both a missing id and -1 mean that there is no conversation yet. Polling is not started
    // then; sendMessage calls initChat again after the first message has gone out.
    if (!conversationId || *conversationId == -1) {
        self->watchMessages(std::nullopt);
        self->m_loading = false;
        Q_EMIT self->changed();
        co_return;
    }
    // Set before startPolling, because refreshChat gives up at once without a conversation id and
    // watched messages. The watchMessages call below changes nothing if the conversation was
    // already watched at the start.
    self->m_conversationId = conversationId;
    setActiveConversation(self->m_container, conversationId);
    self->watchMessages(conversationId);
    self->m_loading = false;
    Q_EMIT self->changed();
    if (self->m_fullName.isEmpty())
        async::fireAndForget(resolveMember(self), QStringLiteral("chat member"));
    // Does nothing on a second resolution if the polling already exists.
    self->startPolling();
}

QCoro::Task<> ChatController::resolveMember(QPointer<ChatController> self)
{
    // Callers make sure a conversation is set. Its id is remembered so that an answer arriving
    // after the chat moved to another conversation is dropped and not written over the wrong
    // member.
    const std::optional<qint64> conversationId = self->m_conversationId;
    try {
        const std::shared_ptr<MessengerRepository> repository = self->m_container->read(messengerRepositoryProvider);
        QCoro::Task<MoodleResult<QList<Conversation>>> syncing = repository->syncConversations();
        const MoodleResult<QList<Conversation>> synced = co_await std::move(syncing);
        if (!self || self->m_conversationId != conversationId || synced.isError())
            co_return;
        const std::optional<ConversationMember> member = memberOf(synced.value(), *conversationId, self->m_currentUserId);
        if (!member)
            co_return;
        self->m_userId = member->id;
        self->m_fullName = member->fullName;
        self->m_imageUrl = member->profileImageUrl;
        Q_EMIT self->changed();
    } catch (const std::exception &) {
        // The title keeps "Диалог".
    }
}

// Polling and refresh --------------------------------------------------------------------

void ChatController::startPolling()
{
    // The object is kept after stopPolling, so this guard also means that a polling once stopped
    // is not started again for this controller.
    if (m_polling || !m_container)
        return;
    QPointer<ChatController> self(this);
    m_polling = new ForegroundPolling(
        kPollInterval, [self]() { return refreshChat(self); }, m_container->read(appLifecycleProvider), m_scheduler, this);
    m_polling->start();
}

void ChatController::stopPolling()
{
    // There is nothing to stop until initChat has found a conversation; the object itself is freed
    // with its parent, this controller.
    if (m_polling)
        m_polling->stop();
}

QCoro::Task<bool> ChatController::refreshChat(QPointer<ChatController> self)
{
    // The result is true only if the messages were refreshed, the notifier is not offline and the
    // server accepted the read mark; everything else gives false.
    if (!self || !self->m_conversationId || !self->m_messages)
        co_return false;
    // Own copies keep the notifier and the client alive across the suspensions, even if the chat
    // switches conversation or closes.
    const std::shared_ptr<OfflineMessagesNotifier> notifier = self->m_messages;
    const std::shared_ptr<ElearningApiClient> client = self->m_client;
    const qint64 conversationId = *self->m_conversationId;
    // Counted while the refresh runs, however it ends.
    ++self->m_refreshing;
    Q_EMIT self->changed();
    // Has to run exactly once for each increment. If the refresh button is pressed during a poll,
    // the count goes 1, 2, 1, 0 and the busy sign stays until both have ended.
    const auto refreshed = [self]() {
        if (!self)
            return;
        --self->m_refreshing;
        Q_EMIT self->changed();
        self->resumeHeldOlderPage();
    };
    try {
        QCoro::Task<> refreshing = notifier->refresh();
        try {
            co_await std::move(refreshing);
        } catch (...) {
            // The count drops here before the exception goes on to the outer handler; otherwise
            // the page would stay busy and older pages would be held for good.
            refreshed();
            throw;
        }
        refreshed();
        // While offline the student sees only the saved copy, so the conversation is not marked
        // read.
        if (!self || notifier->isOffline())
            co_return false;
        QCoro::Task<MoodleResult<bool>> marking = client->roomApi<MessengerApi>().markAllMessagesAsRead(conversationId);
        const MoodleResult<bool> marked = co_await std::move(marking);
        co_return marked.isOk();
    } catch (const std::exception &) {
        co_return false;
    }
}

void ChatController::refresh()
{
    async::fireAndForget(refreshChat(this), QStringLiteral("chat refresh"));
}

// Sending --------------------------------------------------------------------------------

void ChatController::send()
{
    // One message at a time: m_sending stays set until sendMessage has finished.
    if (m_sending)
        return;
    // Refused before sendMessage runs, because that clears the field; this way the typed text
    // stays in place.
    if (m_conversationId && refreshFailed()) {
        m_snackBars->show(kOfflineSend);
        return;
    }
    const QString text = m_draft.trimmed();
    if (text.isEmpty())
        return;
    async::fireAndForget(sendMessage(this, text), QStringLiteral("chat send"));
}

QCoro::Task<> ChatController::sendMessage(QPointer<ChatController> self, QString text)
{
    // Everything up to the first co_await runs within send(), so the field is empty, the bubble
    // visible and a second send() refused by the time send() returns.
    self->replaceDraft(QString());
    self->m_sending = true;
    const DateTime now = self->m_scheduler->now();
    Message pending;
    // The negated time in microseconds marks the message as pending and lets it be found again. At
    // 1700000000000000 µs the id is -1700000000000000 and timeCreated, in whole seconds, is
    // 1700000000.
    pending.id = -now.microsecondsSinceEpoch();
    pending.userIdFrom = self->m_currentUserId.value_or(0);
    // The list shows a message through cleanText(), so typed characters are escaped first: "a<b"
    // is held as "a&lt;b". The server is sent the unescaped text.
    pending.text = text.toHtmlEscaped();
    pending.timeCreated = now.microsecondsSinceEpoch() / 1000000;
    self->m_pending.prepend(pending);
    Q_EMIT self->changed();

    const std::shared_ptr<ElearningApiClient> client = self->m_client;
    bool sent = false;
    try {
        // A chat opened by its conversation learns the other member in the background; a
        // message typed before that finishes waits for it instead of failing.
        if (!self->m_userId && self->m_conversationId) {
            QCoro::Task<> resolving = resolveMember(self);
            co_await std::move(resolving);
            if (!self)
                co_return;
        }
        // If the other member is still unknown, nothing is sent and `sent` stays false, which puts
        // the text back below.
        if (self->m_userId) {
            QCoro::Task<MoodleResult<Message>> sending = client->roomApi<MessengerApi>().sendMessage(*self->m_userId, text);
            const MoodleResult<Message> answer = co_await std::move(sending);
            sent = answer.isOk();
        }
        if (sent && self) {
            // The first message of a new chat has made the conversation, so the whole resolution
            // runs again to find it; an existing conversation only needs its messages read anew.
            if (!self->m_conversationId) {
                QCoro::Task<> finding = initChat(self);
                co_await std::move(finding);
            } else if (const std::shared_ptr<OfflineMessagesNotifier> notifier = self->m_messages) {
                QCoro::Task<> refreshing = notifier->refresh();
                co_await std::move(refreshing);
            }
        }
    } catch (const std::exception &) {
        sent = false;
    }
    if (!self)
        co_return;
    // Removed only after the refresh, so the bubble does not disappear while the stored copy is
    // still being fetched.
    self->m_pending.removeIf([id = pending.id](const Message &message) { return message.id == id; });
    if (!sent) {
        // The field stays editable during the sending, so the current draft is passed together
        // with the failed text.
        self->replaceDraft(restoreFailedMessageDraft(self->m_draft, text));
        self->m_snackBars->show(kSendFailed, SnackBars::Tone::Failure);
    }
    self->m_sending = false;
    Q_EMIT self->changed();
}

// Older pages, copying, the profile -------------------------------------------------------

void ChatController::scrolled(qreal distanceToOldestEnd)
{
    // Kept so that a held request can later be judged by where the list stands then. It starts at
    // infinity, so no page is asked for before the list has reported a position.
    m_distanceToOldestEnd = distanceToOldestEnd;
    loadOlderIfNear();
}

void ChatController::loadOlderIfNear()
{
    // The limit itself still counts as near: at 200 pixels a page is asked for, at 201 it is not.
    if (m_loadingOlder || !m_conversationId || !m_messages || m_distanceToOldestEnd > kOlderPageDistance)
        return;
    // A refresh starts the paging over and says whether anything older is left; until it
    // ends the title bar's indicator is the only busy sign.
    if (refreshing()) {
        m_olderPageHeld = true;
        return;
    }
    if (!m_messages->hasMore())
        return;
    async::fireAndForget(loadOlder(this), QStringLiteral("older messages"));
}

void ChatController::resumeHeldOlderPage()
{
    // Called whenever a refresh may have ended, so it checks for itself that something is held and
    // that no refresh is left running.
    if (!m_olderPageHeld || refreshing())
        return;
    // Cleared before trying again. loadOlderIfNear repeats its checks, so a student who has
    // scrolled away meanwhile causes no load.
    m_olderPageHeld = false;
    loadOlderIfNear();
}

QCoro::Task<> ChatController::loadOlder(QPointer<ChatController> self)
{
    // Set before the first co_await, so the next scrolled() already finds a load in progress and
    // starts no second one.
    self->m_loadingOlder = true;
    Q_EMIT self->loadingOlderChanged();
    const std::shared_ptr<OfflineMessagesNotifier> notifier = self->m_messages;
    bool failed = false;
    try {
        QCoro::Task<MoodleResult<Unit>> loading = notifier->loadMore();
        const MoodleResult<Unit> loaded = co_await std::move(loading);
        // An error result and an exception lead to the same message, and the messages already
        // shown stay.
        failed = loaded.isError();
    } catch (const std::exception &) {
        failed = true;
    }
    if (!self)
        co_return;
    if (failed)
        self->m_snackBars->show(kOlderFailed, SnackBars::Tone::Failure);
    self->m_loadingOlder = false;
    Q_EMIT self->loadingOlderChanged();
}

void ChatController::copy(int index)
{
    // Reads the list as it is shown, pending messages included; an index outside it is ignored.
    const QVariantList shown = messages();
    if (index < 0 || index >= shown.size())
        return;
    m_clipboard->setText(shown[index].toMap().value(QStringLiteral("text")).toString());
    m_snackBars->show(kCopied);
}

void ChatController::openProfile()
{
    // Nothing opens until the other user is known, which for a chat opened by its conversation may
    // take until resolveMember is done.
    if (m_container && m_userId)
        UserProfileController::open(*m_container, *m_userId);
}

} // namespace kelmor
