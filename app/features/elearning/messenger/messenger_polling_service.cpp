/*
 * Compares the unread counts of each poll with the last known ones and raises a notification where
 * a count grew. ForegroundPolling calls checkForNewMessages, which notes the session and the stop
 * generation, awaits the poll source and then walks through the conversations. After an await it
 * must compare both notes again, because a stop, a new session or the end of the service may have
 * come meanwhile. Logout and the disposal of the provider both end in stopPolling.
 */
#include "features/elearning/messenger/messenger_polling_service.h"

#include "core/auth/session_scope.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/logging/log.h"
#include "core/services/foreground_polling.h"
#include "core/services/notification_service.h"
#include "core/services/session_work.h"
#include "core/state/core_providers.h"
#include "core/state/notification_payload.h"
#include "features/settings/settings_notifier.h"

namespace kelmor {

namespace {

// An empty poll that succeeds, so a check over it counts as done and posts nothing.
class NothingNewSource final : public MessengerPollSource {
public:
    QCoro::Task<Result<ConversationPoll>> pollConversations() override
    {
        co_return Result<ConversationPoll>::ok(ConversationPoll{});
    }
};

QString titleOf(const PolledConversation &conversation)
{
    if (conversation.otherMemberName && !conversation.otherMemberName->isEmpty())
        return *conversation.otherMemberName;
    return QStringLiteral("Новое сообщение");
}

QString bodyOf(const PolledConversation &conversation)
{
    if (conversation.lastMessageText)
        return *conversation.lastMessageText;
    return QStringLiteral("У вас новое сообщение в мессенджере");
}

} // namespace

MessengerPollingService::MessengerPollingService(state::ProviderContainer *container, QObject *parent)
    : QObject(parent)
    , m_container(container)
{
}

MessengerPollingService::~MessengerPollingService() = default;

ForegroundPolling *MessengerPollingService::polling()
{
    // Built at the first start, so the lifecycle and the scheduler are not read before polling is
    // wanted. Without a container the result stays null, which startPolling accepts.
    if (!m_polling && m_container) {
        m_polling = new ForegroundPolling(
            kInterval, [this]() { return checkForNewMessages(); }, m_container->read(appLifecycleProvider),
            m_container->read(schedulerProvider), this);
    }
    return m_polling;
}

void MessengerPollingService::startPolling()
{
    if (ForegroundPolling *runner = polling())
        runner->start();
}

void MessengerPollingService::stopPolling()
{
    // A check suspended in an await holds the old number: it began with 4, finds 5 and returns
    // without posting or storing counts again.
    ++m_stopGeneration;
    if (m_polling)
        m_polling->stop();
    m_lastUnread.clear();
    m_activeConversationId.reset();
}

QCoro::Task<bool> MessengerPollingService::checkForNewMessages()
{
    // A check requested while one runs is not a failure and changes nothing.
    if (m_checking || !m_container)
        co_return true;
    QPointer<MessengerPollingService> self(this);
    m_checking = true;
    // Clears the flag on each way out, early returns and exceptions included; a flag left set
    // would turn every later check into a no-op. The QPointer keeps it from writing to a destroyed
    // service.
    struct Clear {
        QPointer<MessengerPollingService> service;
        ~Clear()
        {
            if (service)
                service->m_checking = false;
        }
    } clear{self};

    const int stopGeneration = m_stopGeneration;
    const SettingsState settings = m_container->read(settingsProvider)->state();
    const std::shared_ptr<SessionScope> scope = m_container->read(sessionScopeProvider);
    const std::optional<SessionSnapshot> snapshot = scope->currentSnapshot();
    if (!snapshot)
        co_return false;
    // The first check has no generation to compare with, so a conversation opened before it stays
    // marked as open.
    if (m_sessionGenerationSeen && *m_sessionGenerationSeen != snapshot->generation()) {
        m_lastUnread.clear();
        m_activeConversationId.reset();
    }
    m_sessionGenerationSeen = snapshot->generation();

    const std::shared_ptr<MessengerPollSource> source = m_container->read(messengerPollSourceProvider);
    const std::shared_ptr<NotificationService> notifications = m_container->read(notificationServiceProvider);
    // Still running for the session this check began in.
    auto current = [&]() { return self && m_stopGeneration == stopGeneration && scope->isCurrent(*snapshot); };

    QCoro::Task<Result<ConversationPoll>> polling = source->pollConversations();
    const Result<ConversationPoll> result = co_await std::move(polling);
    // The service may be gone after the await, so current() tests self before it touches a member.
    if (!current())
        co_return false;
    if (result.isError()) {
        qCDebug(lcMessenger).noquote() << "poll failed:" << result.error().toString();
        co_return false;
    }

    const ConversationPoll &poll = result.value();
    for (const PolledConversation &conversation : poll.conversations) {
        // The count remembered by this service wins over the one stored before the sync, and 0
        // stands in when neither exists. With 2 remembered and 3 reported a notification is due;
        // the next poll finds 3 and 3 and stays silent.
        const auto seen = m_lastUnread.find(conversation.id);
        const auto stored = poll.previousUnread.find(conversation.id);
        const int previous = seen != m_lastUnread.end()      ? seen->second
                             : stored != poll.previousUnread.end() ? stored->second
                                                                   : 0;
        if (previous < conversation.unreadCount && conversation.unreadCount > 0 && settings.notificationsEnabled
            && conversation.id != m_activeConversationId) {
            QCoro::Task<NotificationResult<>> showing = notifications->showMessageNotification(
                static_cast<int>(conversation.id), titleOf(conversation), bodyOf(conversation),
                QString::fromUtf16(payloads::chatPrefix) + QString::number(conversation.id),
                settings.notificationSound, settings.notificationVibrate);
            const NotificationResult<> shown = co_await std::move(showing);
            if (!current())
                co_return false;
            // Leaving before the count is stored keeps a remembered 2 when 3 was reported, so the
            // next check tries again. The conversations further down the list wait for that check
            // too.
            if (shown.isError()) {
                qCDebug(lcMessenger).noquote() << "notification failed:" << shown.error().message;
                co_return false;
            }
        }
        // Stored also when nothing was posted and when the count fell. Messages read in the open
        // chat thus raise nothing later, and after a fall to 0 a single new message counts as
        // growth.
        m_lastUnread[conversation.id] = conversation.unreadCount;
    }
    co_return true;
}

const state::Provider<MessengerPollSource> messengerPollSourceProvider{
    QStringLiteral("messengerPollSourceProvider"),
    [](state::ProviderContainer &) { return std::make_shared<NothingNewSource>(); },
};

const state::Provider<MessengerPollingService> messengerPollingServiceProvider{
    QStringLiteral("messengerPollingServiceProvider"),
    [](state::ProviderContainer &c) { return std::make_shared<MessengerPollingService>(&c); },
    true,
    [](MessengerPollingService &service) { service.stopPolling(); },
};

namespace {
// The constant exists for its initializer, which registers the logout step along with the file's
// other statics; its value is not read. The service itself is looked up only when the step runs.
[[maybe_unused]] const bool kStopsAtLogout =
    declareSessionWork(QStringLiteral("messenger polling"), [](state::ProviderContainer &container) -> QCoro::Task<> {
        container.read(messengerPollingServiceProvider)->stopPolling();
        co_return;
    });
} // namespace

} // namespace kelmor
