#pragma once

#include "core/network/app_error.h"
#include "core/services/conversation_poll.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>

namespace kelmor {

class ForegroundPolling;

// The messenger's side of a poll: refreshes the signed-in student's conversations from
// Moodle and reports them. Fails when the Moodle client holds no token or Moodle cannot
// be reached.
class MessengerPollSource {
public:
    virtual ~MessengerPollSource() = default;
    virtual QCoro::Task<Result<ConversationPoll>> pollConversations() = 0;
};

// Until the Moodle messenger is built: a poll that finds nothing new.
extern const state::Provider<MessengerPollSource> messengerPollSourceProvider;

// Polls the student's Moodle conversations every 30 s while the application is in the
// foreground and raises one notification per conversation whose unread count grew since
// the last check (its id is the conversation id, so a newer one replaces it on screen).
// The conversation open in the chat screen never gets one. Unread counts are tracked
// also while notifications are off. A stop, or a change of session between two checks,
// forgets every count and the open conversation; a check that spans either posts
// nothing more and fails.
class MessengerPollingService : public QObject {
    Q_OBJECT
public:
    static constexpr seconds kInterval{30};

    // `container` gives the session scope, the settings, the notification service, the
    // lifecycle, the scheduler and the poll source; without one nothing is polled.
    explicit MessengerPollingService(state::ProviderContainer *container, QObject *parent = nullptr);
    ~MessengerPollingService() override;

    // Harmless while polling already.
    virtual void startPolling();
    virtual void stopPolling();

    // The conversation shown by the chat screen, or nothing.
    std::optional<qint64> activeConversationId() const { return m_activeConversationId; }
    void setActiveConversationId(std::optional<qint64> conversationId) { m_activeConversationId = conversationId; }

private:
    QCoro::Task<bool> checkForNewMessages();
    ForegroundPolling *polling();

    QPointer<state::ProviderContainer> m_container;
    ForegroundPolling *m_polling = nullptr;
    bool m_checking = false;
    int m_stopGeneration = 0;
    std::optional<qint64> m_sessionGenerationSeen;
    std::map<qint64, int> m_lastUnread;
    std::optional<qint64> m_activeConversationId;
};

// The service of the run; disposing it stops the polling.
extern const state::Provider<MessengerPollingService> messengerPollingServiceProvider;

} // namespace kelmor
