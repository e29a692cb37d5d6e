/*
 * Backs the messenger's start page with three lists: conversations, users found by a search and
 * pending contact requests. Conversations come from a shared notifier whose changes are passed on
 * as a signal, while the other two are fetched here and kept in members. The fetching coroutines
 * are static and hold the controller through a QPointer, because the page can close during a wait;
 * they test it again before touching any member. The page refers to entries by index, so the lists
 * it is given keep the order of the data behind them. Closing a chat opened here refreshes the
 * conversations.
 */
#include "features/elearning/messenger/messenger_dashboard_controller.h"

#include "core/async/fire_and_forget.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "core/widgets/snack_bars.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/elearning/messenger/messenger_api.h"
#include "features/elearning/messenger/chat_controller.h"
#include "features/elearning/messenger/messenger_polling_service.h"
#include "features/elearning/messenger/offline_messenger_notifiers.h"
#include "features/elearning/people/user_profile_controller.h"
#include "features/offline_courses/moodle_file_cache.h"

namespace kelmor {

namespace {

// An empty address gives an empty QUrl and does not reach the image cache.
QUrl avatarOf(const QString &url)
{
    return url.isEmpty() ? QUrl() : moodleCachedImage(url);
}

// The search used when nothing else is provided: a successful answer with no users, so the page
// shows an empty result and not a failure.
QCoro::Task<MoodleResult<QList<MoodleUser>>> nobodyFound(ElearningApiClient &, QString)
{
    co_return MoodleResult<QList<MoodleUser>>::ok({});
}

} // namespace

const state::Provider<MessengerUserSearch> messengerUserSearchProvider{
    QStringLiteral("messengerUserSearchProvider"),
    [](state::ProviderContainer &) { return std::make_shared<MessengerUserSearch>(MessengerUserSearch{&nobodyFound}); },
};

MessengerDashboardController::MessengerDashboardController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_client(container.read(elearningApiClientProvider))
    , m_searchUsers(container.read(messengerUserSearchProvider)->search)
    , m_scheduler(container.read(schedulerProvider))
    , m_snackBars(container.read(snackBarsProvider))
{
    // The notifier is shared, and the subscription is kept in a member, so listening lasts as long
    // as this controller does.
    m_conversations = container.listen(offlineConversationsNotifierProvider, m_subscription);
    connect(m_conversations.get(), &OfflineConversationsNotifier::stateChanged, this,
            &MessengerDashboardController::conversationsChanged);
    QPointer<MessengerDashboardController> self(this);
    // Logout ends a search that waits for its pause.
    m_unregister = container.read(sessionTaskRegistryProvider)->registerTask([self]() {
        if (self)
            self->m_debounce.cancel();
    });
    // Queued, so the first load starts from the event loop, after the constructor has returned and
    // the creator had a chance to connect to the signals. A direct call would already run up to
    // its first wait in here. If the controller is destroyed first, Qt drops the call.
    QMetaObject::invokeMethod(
        this, [self]() { async::fireAndForget(loadContactRequests(self), QStringLiteral("contact requests")); },
        Qt::QueuedConnection);
}

MessengerDashboardController::~MessengerDashboardController()
{
    // The pending search and the logout task are both withdrawn, so neither the scheduler nor the
    // registry keeps a callback for a controller that is gone.
    m_debounce.cancel();
    if (m_unregister)
        m_unregister();
}

bool MessengerDashboardController::open(state::ProviderContainer &container)
{
    auto *controller = new MessengerDashboardController(container);
    const QVariantMap properties{{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}};
    // The answer tells whether the navigator gave back a route for the pushed page.
    return container.read(navigatorProvider)
        ->push(routes::messengerDashboard, properties, state::cppOwned(controller))
        .has_value();
}

void MessengerDashboardController::startMessengerPolling(state::ProviderContainer &container)
{
    container.read(messengerPollingServiceProvider)->startPolling();
}

// The conversation list ------------------------------------------------------------------

QString MessengerDashboardController::listState() const
{
    const OfflineConversationsState &state = m_conversations->state();
    switch (state.status) {
    case OfflineListStatus::loading:
        return QStringLiteral("loading");
    case OfflineListStatus::error:
        return QStringLiteral("error");
    case OfflineListStatus::data:
        break;
    }
    // An empty list is told apart from a filled one once data has arrived; while loading or after
    // an error the number of items plays no part.
    return state.items.isEmpty() ? QStringLiteral("empty") : QStringLiteral("list");
}

QString MessengerDashboardController::errorText() const
{
    return QStringLiteral("Ошибка: ") + m_conversations->errorText();
}

QVariantList MessengerDashboardController::conversations() const
{
    QVariantList list;
    for (const Conversation &conversation : m_conversations->state().items) {
        // The user's own id is needed to pick the other side of a conversation. Until
        // loadContactRequests has learnt it, 0 is passed; that method emits conversationsChanged
        // once it has the id, so names and pictures are worked out again.
        const std::optional<ConversationMember> member = conversation.getOtherMember(m_currentUserId.value_or(0));
        const std::optional<Message> last = conversation.lastMessage();
        // Conversations without another member or a last message are still listed, with empty
        // values. Skipping one would shift the rest, and openConversation would then open the
        // wrong chat for an index.
        list.append(QVariantMap{
            {QStringLiteral("id"), conversation.id},
            {QStringLiteral("name"), member ? member->fullName : QString()},
            {QStringLiteral("avatar"), member ? avatarOf(member->profileImageUrl) : QUrl()},
            {QStringLiteral("online"), member && member->isOnline},
            {QStringLiteral("hasMessage"), last.has_value()},
            {QStringLiteral("preview"), last ? last->cleanText() : QString()},
            {QStringLiteral("unread"), conversation.unreadCount},
        });
    }
    return list;
}

bool MessengerDashboardController::showSavedNotice() const
{
    // The notice belongs to a loaded list that is shown from the saved copy, so it is hidden
    // during a search, while loading and after an error.
    return !m_searchMode && m_conversations->state().status == OfflineListStatus::data && m_conversations->isOffline();
}

QDateTime MessengerDashboardController::savedAt() const
{
    return m_conversations->savedAtTime();
}

void MessengerDashboardController::refreshConversations()
{
    async::fireAndForget(m_conversations->refresh(), QStringLiteral("conversations refresh"));
}

void MessengerDashboardController::refresh()
{
    async::fireAndForget(refreshAll(this), QStringLiteral("messenger refresh"));
}

QCoro::Task<> MessengerDashboardController::refreshAll(QPointer<MessengerDashboardController> self)
{
    // Held by the coroutine itself, so the notifier outlives the refresh even if the controller is
    // destroyed meanwhile.
    const std::shared_ptr<OfflineConversationsNotifier> conversations = self->m_conversations;
    QCoro::Task<> refreshing = conversations->refresh();
    co_await std::move(refreshing);
    if (!self)
        co_return;
    QCoro::Task<> loading = loadContactRequests(self);
    co_await std::move(loading);
}

// Search ---------------------------------------------------------------------------------

void MessengerDashboardController::toggleSearch()
{
    // Clearing the text on the way out also cancels a waiting search and drops the results, so the
    // next search begins empty.
    if (m_searchMode)
        setSearchText(QString());
    m_searchMode = !m_searchMode;
    Q_EMIT searchChanged();
    Q_EMIT conversationsChanged(); // the saved-copy banner follows the mode
}

void MessengerDashboardController::leaveSearch()
{
    if (m_searchMode)
        toggleSearch();
}

void MessengerDashboardController::setSearchText(const QString &text)
{
    // A repeated report of the same text must not restart the pause or run the search again.
    if (text == m_searchText)
        return;
    m_searchText = text;
    // Each change restarts the pause: typing "iv", "iva" and "ivan" without stopping for
    // kSearchPause runs one search, for "ivan". Text of blanks alone counts as empty and clears
    // the results at once, without a request.
    m_debounce.cancel();
    const QString trimmed = text.trimmed();
    if (!trimmed.isEmpty()) {
        QPointer<MessengerDashboardController> self(this);
        m_debounce = m_scheduler->singleShot(kSearchPause, this, [self, trimmed]() {
            if (self)
                self->runSearch(trimmed);
        });
    } else {
        m_results.clear();
        m_searchLoading = false;
    }
    Q_EMIT searchChanged();
}

void MessengerDashboardController::runSearch(const QString &text)
{
    async::fireAndForget(search(this, text), QStringLiteral("user search"));
}

QCoro::Task<> MessengerDashboardController::search(QPointer<MessengerDashboardController> self, QString text)
{
    self->m_searchLoading = true;
    Q_EMIT self->searchChanged();
    const std::shared_ptr<ElearningApiClient> client = self->m_client;
    // The search function and the client are copied into the coroutine, because both are used
    // across a wait that the controller may not survive.
    const auto searchUsers = self->m_searchUsers;
    // Stays empty when the search fails or throws, which differs from an answer with no users: a
    // failure keeps the previous results on the page, an empty answer replaces them.
    std::optional<QList<MoodleUser>> found;
    try {
        QCoro::Task<MoodleResult<QList<MoodleUser>>> searching = searchUsers(*client, text);
        const MoodleResult<QList<MoodleUser>> answer = co_await std::move(searching);
        if (answer.isOk())
            found = answer.value();
    } catch (const std::exception &) {
        // Like a failed answer: the previous results stay.
    }
    if (!self)
        co_return;
    if (!found) {
        self->m_searchLoading = false;
        Q_EMIT self->searchChanged();
        co_return;
    }
    // A newer text has its own search on the way.
    if (self->m_searchText.trimmed() != text)
        co_return;
    self->m_results = *found;
    self->m_searchLoading = false;
    Q_EMIT self->searchChanged();
}

QVariantList MessengerDashboardController::searchResults() const
{
    QVariantList list;
    for (const MoodleUser &user : m_results) {
        // Missing optional fields become empty strings. The order is that of `m_results`, which
        // chatWithResult and openResultProfile index directly.
        list.append(QVariantMap{
            {QStringLiteral("id"), user.id},
            {QStringLiteral("name"), user.fullname},
            {QStringLiteral("avatar"), avatarOf(user.profileimageurl.value_or(QString()))},
            {QStringLiteral("department"), user.department.value_or(QString()).trimmed()},
        });
    }
    return list;
}

// Contact requests -----------------------------------------------------------------------

QVariantList MessengerDashboardController::contactRequests() const
{
    QVariantList list;
    for (const ContactRequest &request : m_requests) {
        list.append(QVariantMap{
            {QStringLiteral("userId"), request.userId},
            {QStringLiteral("name"), request.fullName},
            {QStringLiteral("avatar"), avatarOf(request.profileImageUrl.value_or(QString()))},
        });
    }
    return list;
}

QCoro::Task<> MessengerDashboardController::loadContactRequests(QPointer<MessengerDashboardController> self)
{
    if (!self)
        co_return;
    // The MessengerApi used below lives as long as its client, so the client is held here for the
    // length of both requests.
    const std::shared_ptr<ElearningApiClient> client = self->m_client;
    try {
        QCoro::Task<MoodleResult<std::optional<qint64>>> asking = client->getCurrentUserId();
        const MoodleResult<std::optional<qint64>> current = co_await std::move(asking);
        if (!self || current.isError())
            co_return;
        // Stored and announced before the requests are fetched, because the conversation list
        // depends on the id and should not wait for, or fail with, the second call. The id can be
        // empty even in a successful answer.
        self->m_currentUserId = current.value();
        Q_EMIT self->conversationsChanged();
        QCoro::Task<MoodleResult<QList<ContactRequest>>> reading = client->roomApi<MessengerApi>().getContactRequests();
        const MoodleResult<QList<ContactRequest>> requests = co_await std::move(reading);
        if (!self || requests.isError())
            co_return;
        self->m_requests = requests.value();
        Q_EMIT self->requestsChanged();
    } catch (const std::exception &) {
        // The previous list and badge stay.
    }
}

void MessengerDashboardController::acceptRequest(int index)
{
    // The index comes from the page and may be out of range by the time it arrives. The user id is
    // copied out before the answer starts, so a list that changes during the wait cannot redirect
    // it to someone else.
    if (index >= 0 && index < m_requests.size())
        async::fireAndForget(answerRequest(this, m_requests[index].userId, true), QStringLiteral("contact request"));
}

void MessengerDashboardController::declineRequest(int index)
{
    if (index >= 0 && index < m_requests.size())
        async::fireAndForget(answerRequest(this, m_requests[index].userId, false), QStringLiteral("contact request"));
}

QCoro::Task<> MessengerDashboardController::answerRequest(QPointer<MessengerDashboardController> self, qint64 requester,
                                                          bool accept)
{
    const std::shared_ptr<ElearningApiClient> client = self->m_client;
    try {
        QCoro::Task<MoodleResult<bool>> answering =
            accept ? client->roomApi<MessengerApi>().confirmContactRequest(requester) : client->roomApi<MessengerApi>().declineContactRequest(requester);
        const MoodleResult<bool> answered = co_await std::move(answering);
        // False means that Moodle did not carry out the action, for instance because it answered
        // with warnings. The list then stays as it is and no message is shown.
        if (!self || answered.isError() || !answered.value())
            co_return;
        // The list is read again from Moodle and not edited locally, so it also picks up requests
        // that arrived in the meantime. The message follows once the new list is in place.
        QCoro::Task<MoodleResult<QList<ContactRequest>>> reading = client->roomApi<MessengerApi>().getContactRequests();
        const MoodleResult<QList<ContactRequest>> requests = co_await std::move(reading);
        if (!self || requests.isError())
            co_return;
        self->m_requests = requests.value();
        Q_EMIT self->requestsChanged();
        async::fireAndForget(loadContactRequests(self), QStringLiteral("contact requests"));
        if (accept)
            self->m_snackBars->show(QStringLiteral("Контакт успешно добавлен!"), SnackBars::Tone::Success);
        else
            self->m_snackBars->show(QStringLiteral("Запрос отклонен."));
    } catch (const std::exception &) {
        // Nothing changes and nothing is said.
    }
}

// Opening chats and profiles --------------------------------------------------------------

void MessengerDashboardController::openConversation(int index)
{
    const QList<Conversation> &items = m_conversations->state().items;
    if (index < 0 || index >= items.size())
        return;
    const Conversation &conversation = items[index];
    const std::optional<ConversationMember> member = conversation.getOtherMember(m_currentUserId.value_or(0));
    // Without another member there is nobody to open the chat with, so the tap has no effect.
    if (!member)
        return;
    openChat(member->id, member->fullName, member->profileImageUrl, conversation.id, false);
}

void MessengerDashboardController::chatWithResult(int index)
{
    if (index < 0 || index >= m_results.size())
        return;
    const MoodleUser &user = m_results[index];
    // A found user comes without a conversation id, so none is passed. The last argument asks for
    // the contact requests to be loaded again after the chat.
    openChat(user.id, user.fullname, user.profileimageurl.value_or(QString()), std::nullopt, true);
}

void MessengerDashboardController::openResultProfile(int index)
{
    if (m_container && index >= 0 && index < m_results.size())
        UserProfileController::open(*m_container, m_results[index].id);
}

void MessengerDashboardController::openChat(qint64 userId, QString name, QString image,
                                            std::optional<qint64> conversationId, bool fromSearch)
{
    if (!m_container)
        return;
    const std::optional<Navigator::Route> route =
        ChatController::open(*m_container, {userId, std::move(name), std::move(image), conversationId});
    // Without a route no chat was opened, so there is no closing to wait for.
    if (route)
        async::fireAndForget(afterChat(this, route->finished, fromSearch), QStringLiteral("chat closed"));
}

QCoro::Task<> MessengerDashboardController::afterChat(QPointer<MessengerDashboardController> self,
                                                      async::Deferred<QVariant> finished, bool reloadRequests)
{
    // Resumes when the chat page has finished, which can be long after this dashboard itself is
    // gone; hence the check that follows.
    co_await finished;
    if (!self)
        co_return;
    // Unread counts and previews follow what was read and written there.
    if (reloadRequests)
        async::fireAndForget(loadContactRequests(self), QStringLiteral("contact requests"));
    self->refreshConversations();
}

} // namespace kelmor
