/*
 * Runs one background poll from lease to notification. runBackgroundSyncTask() takes the lease,
 * lets pollAndNotify() do the work, turns an exception from it into a false result and then
 * releases the lease. pollAndNotify() captures the stored account, builds a session scope and
 * messenger around it, polls, and checks the account again before notifying. The guard and scope
 * are shared with the messenger through the owner check it is given, so both live as long as that
 * callback does. callbackDispatcher() connects all this to a scheduler.
 */
#include "core/services/background_sync_service.h"

#include "core/auth/session_scope.h"
#include "core/logging/log.h"
#include "core/logging/sensitive_data_redactor.h"
#include "core/network/ardenta_api_client.h"
#include "core/services/notification_service.h"

#include <exception>

namespace kelmor {

namespace {

// Only a stale session begins the logout; any other exception from the check passes through and
// leaves the scope as it was. The logout comes before the throw, so whoever catches it finds the
// scope already logged out.
QCoro::Task<> validateOwner(std::shared_ptr<BackgroundSessionGuard> guard, std::shared_ptr<SessionScope> scope,
                            BackgroundSessionSnapshot snapshot)
{
    bool stale = false;
    try {
        QCoro::Task<> checking = guard->ensureCurrent(snapshot);
        co_await std::move(checking);
    } catch (const StaleSessionException &) {
        stale = true;
    }
    if (stale) {
        scope->beginLogout();
        throw StaleSessionException();
    }
}

// What the new messages of one poll come to: how many, and who sent the first of them.
struct Summary {
    int count = 0;
    std::optional<QString> sender;
};

// Counts only increases. With unread counts going from 2 to 5, from 3 to 1, and a conversation not
// seen before holding 4, the result is 3 + 0 + 4 = 7.
Summary summarise(const ConversationPoll &poll)
{
    Summary summary;
    bool senderTaken = false;
    for (const PolledConversation &conversation : poll.conversations) {
        const auto previous = poll.previousUnread.find(conversation.id);
        const int before = previous == poll.previousUnread.end() ? 0 : previous->second;
        if (conversation.unreadCount <= before)
            continue;
        summary.count += conversation.unreadCount - before;
        // The flag, not the sender's presence, marks the choice as made, so a later conversation
        // never replaces the first one's value, even an empty one.
        if (!senderTaken) {
            senderTaken = true;
            summary.sender = conversation.otherMemberName;
        }
    }
    return summary;
}

// Steps after the lease is held; throws on failure.
QCoro::Task<bool> pollAndNotify(BackgroundSyncEnvironment env)
{
    const std::shared_ptr<ArdentaApiClient> client = env.makeUniversityClient();
    auto guard = std::make_shared<BackgroundSessionGuard>([client]() { return client->loadStoredStudentId(); });
    QCoro::Task<std::optional<BackgroundSessionSnapshot>> capturing = guard->capture();
    const std::optional<BackgroundSessionSnapshot> snapshot = co_await std::move(capturing);
    if (!snapshot)
        co_return true;

    auto scope = std::make_shared<SessionScope>();
    // The scope is activated before the messenger is built, so the messenger never sees it without
    // its account.
    scope->activate(snapshot->studentId);
    const BackgroundSessionSnapshot owner = *snapshot;
    const std::shared_ptr<BackgroundMessenger> messenger = env.makeMessenger(BackgroundRunSession{
        env.preferences, client, scope, [guard, scope, owner]() { return validateOwner(guard, scope, owner); }});

    QCoro::Task<bool> tokening = messenger->ensureToken();
    const bool hasToken = co_await std::move(tokening);
    if (!hasToken)
        co_return true;
    QCoro::Task<std::optional<qint64>> identifying = messenger->currentUserId();
    const std::optional<qint64> userId = co_await std::move(identifying);
    if (!userId)
        co_return true;

    QCoro::Task<Result<ConversationPoll>> polling = messenger->pollConversations();
    const Result<ConversationPoll> poll = co_await std::move(polling);
    if (!poll) {
        qCDebug(lcBackgroundSync).noquote() << QStringLiteral("Background task failed: AppError");
        co_return false;
    }
    const Summary summary = summarise(poll.value());

    // The account may have changed during the poll. Throwing here keeps one account's messages
    // from being announced after another has signed in; the caller reports the run as failed.
    QCoro::Task<> checking = guard->ensureCurrent(owner);
    co_await std::move(checking);

    const BackgroundNotificationChoices choices = env.notificationChoices(*env.preferences);
    // Without a sender nothing is shown, even when the count is above zero, and the run still
    // succeeds.
    if (choices.enabled && summary.count > 0 && summary.sender) {
        QCoro::Task<NotificationResult<>> showing = env.notifications->showMessageNotification(
            background_summary::id, QStringLiteral("Новые сообщения (%1)").arg(summary.count),
            QStringLiteral("Отправитель: ") + *summary.sender, QString::fromUtf16(background_summary::payload),
            choices.sound, choices.vibration);
        const NotificationResult<> shown = co_await std::move(showing);
        if (!shown) {
            qCDebug(lcBackgroundSync).noquote() << QStringLiteral("Background task failed: NotificationError");
            co_return false;
        }
    }
    co_return true;
}

} // namespace

QCoro::Task<bool> runBackgroundSyncTask(QString taskName, QVariantMap, BackgroundSyncEnvironment environment)
{
    qCDebug(lcBackgroundSync).noquote() << QStringLiteral("Background task started: ") + taskName;
    // The lease copies the preferences and clock, so it stays usable for the release after the
    // environment has been moved into pollAndNotify().
    BackgroundSyncLease lease(environment.preferences, environment.clock);
    QCoro::Task<std::optional<QString>> acquiring = lease.tryAcquire();
    const std::optional<QString> token = co_await std::move(acquiring);
    if (!token)
        co_return true; // another run is active

    bool succeeded = false;
    std::exception_ptr failure;
    try {
        QCoro::Task<bool> running = pollAndNotify(std::move(environment));
        succeeded = co_await std::move(running);
    } catch (...) {
        // The exception is kept rather than handled here because co_await is not allowed inside a
        // catch block, and the release below has to wait.
        failure = std::current_exception();
    }
    if (failure) {
        qCDebug(lcBackgroundSync).noquote() << QStringLiteral("Background task failed: ") + failureTypeName(failure);
        succeeded = false;
    }

    // A failed release is only logged and leaves the result of the run unchanged. The lease then
    // stays stored until it expires.
    std::exception_ptr cleanupFailure;
    try {
        QCoro::Task<PreferencesWrite> releasing = lease.release(*token);
        const PreferencesWrite released = co_await std::move(releasing);
        if (!released)
            qCDebug(lcBackgroundSync).noquote()
                << QStringLiteral("Background task lease cleanup failed: PreferencesError");
    } catch (...) {
        cleanupFailure = std::current_exception();
    }
    if (cleanupFailure)
        qCDebug(lcBackgroundSync).noquote()
            << QStringLiteral("Background task lease cleanup failed: ") + failureTypeName(cleanupFailure);
    co_return succeeded;
}

void callbackDispatcher(BackgroundTaskScheduler &scheduler,
                        std::function<std::optional<BackgroundSyncEnvironment>()> environment)
{
    configureSecureDebugLogging();
    // The environment is built anew each time the scheduler calls the body, not once at
    // registration.
    scheduler.executeTask([environment](QString taskName, QVariantMap inputData) -> QCoro::Task<bool> {
        std::optional<BackgroundSyncEnvironment> built = environment();
        if (!built)
            return []() -> QCoro::Task<bool> { co_return false; }();
        // This lambda is no coroutine itself; the values are moved into the parameters of the
        // task, which therefore does not depend on the lambda while suspended.
        return runBackgroundSyncTask(std::move(taskName), std::move(inputData), std::move(*built));
    });
}

} // namespace kelmor
