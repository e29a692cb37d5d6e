#pragma once

// The background task of platforms whose scheduler wakes the application without a
// window: it polls the Moodle messenger of the stored account and shows one summary
// notification about new messages. Nothing on the desktop registers it with a
// scheduler, so there it never runs; the task is complete all the same.

#include "core/network/app_error.h"
#include "core/services/background_sync_policy.h"
#include "core/services/conversation_poll.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class ArdentaApiClient;
class NotificationService;
class Preferences;
class SessionScope;

// The session one background run works in; its Moodle side is built over it.
struct BackgroundRunSession {
    std::shared_ptr<Preferences> preferences;
    std::shared_ptr<ArdentaApiClient> universityClient;
    // Activated for the stored account; nothing else shares it.
    std::shared_ptr<SessionScope> sessionScope;
    // The owner check before every read or write of the Moodle store and every session
    // check of the messenger: throws StaleSessionException, after beginning the logout of
    // `sessionScope`, once the stored account has changed.
    std::function<QCoro::Task<>()> validateOwner;
};

// What a background run needs of the Moodle messenger, built for that run alone.
class BackgroundMessenger {
public:
    virtual ~BackgroundMessenger() = default;
    // Waits until the stored Moodle token is loaded and fetches one silently when none is
    // stored; false when there is still none.
    virtual QCoro::Task<bool> ensureToken() = 0;
    virtual QCoro::Task<std::optional<qint64>> currentUserId() = 0;
    // Refreshes the stored conversations (opening the local store) and reports them with
    // the unread counts they had before.
    virtual QCoro::Task<Result<ConversationPoll>> pollConversations() = 0;
};

// The user's notification choices, read from the preferences.
struct BackgroundNotificationChoices {
    bool enabled = false;
    bool sound = true;
    bool vibration = true;
};

// Everything a run builds on. Each run makes its own university client, session scope
// and Moodle side and shares them with no running application.
struct BackgroundSyncEnvironment {
    std::shared_ptr<Preferences> preferences;
    // The lease's clock; the system clock when empty.
    std::function<DateTime()> clock;
    std::function<BackgroundNotificationChoices(const Preferences &)> notificationChoices;
    std::function<std::shared_ptr<ArdentaApiClient>()> makeUniversityClient;
    std::function<std::shared_ptr<BackgroundMessenger>(BackgroundRunSession)> makeMessenger;
    std::shared_ptr<NotificationService> notifications;
};

namespace background_summary {
inline constexpr int id = 9999;
inline constexpr char16_t payload[] = u"messenger";
} // namespace background_summary

// The task body: true when the run is done or had nothing to do (another run holds the
// lease, nobody is signed in, no Moodle token or user), false when it failed or the
// stored account changed meanwhile. The lease is released in every case once taken.
QCoro::Task<bool> runBackgroundSyncTask(QString taskName, QVariantMap inputData, BackgroundSyncEnvironment environment);

// A platform's background work scheduler: it calls the body with the task's name and
// input and takes true as success.
class BackgroundTaskScheduler {
public:
    using TaskBody = std::function<QCoro::Task<bool>(QString taskName, QVariantMap inputData)>;
    virtual ~BackgroundTaskScheduler() = default;
    virtual void executeTask(TaskBody body) = 0;
};

// Entry point of the background process: installs the silent debug printer, then hands
// the task body to the scheduler. `environment` builds each run's environment; a run
// without one fails.
void callbackDispatcher(BackgroundTaskScheduler &scheduler,
                        std::function<std::optional<BackgroundSyncEnvironment>()> environment);

} // namespace kelmor
