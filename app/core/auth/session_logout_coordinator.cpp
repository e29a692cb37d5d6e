#include "core/auth/session_logout_coordinator.h"

#include "core/auth/owner_data_eraser.h"
#include "core/config/preferences.h"
#include "core/logging/log.h"
#include "core/network/ardenta_api_client.h"
#include "core/services/notification_service.h"
#include "core/services/session_work.h"
#include "core/state/session_scoped.h"

#include <algorithm>
#include <exception>

KELMOR_LOG_CATEGORY(lcLogout, "SessionLogoutCoordinator")

namespace kelmor {

namespace {

struct SessionClient {
    QString name;
    ClearClientSession clear;
};

QList<SessionClient> &sessionClients()
{
    static QList<SessionClient> list;
    return list;
}

} // namespace

bool declareSessionClient(const QString &name, ClearClientSession clear)
{
    sessionClients().append({name, std::move(clear)});
    return true;
}

namespace {

using StepResult = SessionLogoutCoordinator::StepResult;

StepResult done()
{
    return StepResult::ok({});
}

// Legacy preference keys of earlier versions, and the prefix of the Moodle keys.
const QString kLegacyTokenKey = QStringLiteral("api_token");
const QString kLegacyUserKey = QStringLiteral("current_user_id");
const QString kMoodlePrefix = QStringLiteral("moodle_");

// Disposes the declared session-scoped providers named in `names`, in that order.
void disposeInOrder(state::ProviderContainer &container, const QStringList &names)
{
    const QList<state::SessionScopedDeclaration> declared = state::sessionScopedDeclarations();
    for (const QString &name : names) {
        const auto found = std::find_if(declared.begin(), declared.end(),
                                        [&name](const state::SessionScopedDeclaration &d) { return d.name == name; });
        state::disposeSessionScoped(container, found != declared.end() ? *found
                                                                       : state::SessionScopedDeclaration{name, false});
    }
}

// A declared provider that the order leaves out still goes, after the others.
void disposeUnordered(state::ProviderContainer &container)
{
    const QStringList ordered = SessionLogoutCoordinator::disposalOrder().all();
    for (const state::SessionScopedDeclaration &declaration : state::sessionScopedDeclarations()) {
        if (ordered.contains(declaration.name))
            continue;
        qCWarning(lcLogout).noquote() << declaration.name << "is session-scoped but has no place in the logout order";
        state::disposeSessionScoped(container, declaration);
    }
}

QCoro::Task<StepResult> stopWork(QPointer<state::ProviderContainer> container)
{
    // The session task registry and quiz attempts stop here once they exist.
    if (!container)
        co_return StepResult::fail(QStringLiteral("the application is shutting down"));
    QCoro::Task<> stopping = stopSessionWork(container);
    co_await std::move(stopping);
    if (!container)
        co_return StepResult::fail(QStringLiteral("the application is shutting down"));
    disposeInOrder(*container, SessionLogoutCoordinator::disposalOrder().afterStoppingWork);
    co_return done();
}

QCoro::Task<StepResult> clearRuntimeState(std::shared_ptr<ArdentaApiClient> client,
                                          QPointer<state::ProviderContainer> container)
{
    if (!container)
        co_return StepResult::fail(QStringLiteral("the application is shutting down"));
    disposeInOrder(*container, SessionLogoutCoordinator::disposalOrder().beforeClients);
    // The declared clients of the closing session. When one cannot clear its session,
    // nothing else of this step runs.
    const QList<SessionClient> clients = sessionClients();
    for (const SessionClient &sessionClient : clients) {
        if (!container)
            co_return StepResult::fail(QStringLiteral("the application is shutting down"));
        QCoro::Task<StepResult> clearing = sessionClient.clear(*container);
        const StepResult cleared = co_await std::move(clearing);
        if (cleared.isError())
            co_return cleared;
    }
    if (!container)
        co_return StepResult::fail(QStringLiteral("the application is shutting down"));
    client->clearRuntimeSession();
    if (!container)
        co_return StepResult::fail(QStringLiteral("the application is shutting down"));
    disposeInOrder(*container, SessionLogoutCoordinator::disposalOrder().afterClients);
    disposeUnordered(*container);
    co_return done();
}

QCoro::Task<StepResult> clearOwnerData(QPointer<state::ProviderContainer> container, std::optional<qint64> owner)
{
    if (!owner || *owner <= 0)
        co_return done();
    if (!container)
        co_return StepResult::fail(QStringLiteral("the application is shutting down"));
    const std::shared_ptr<OwnerDataEraser> eraser = container->read(ownerDataEraserProvider);
    co_return co_await eraser->eraseOwner(*owner);
}

QCoro::Task<StepResult> cancelNotifications(QPointer<state::ProviderContainer> container)
{
    if (!container)
        co_return StepResult::fail(QStringLiteral("the application is shutting down"));
    const std::shared_ptr<NotificationService> notifications = container->read(notificationServiceProvider);
    const NotificationResult<> cancelled = co_await notifications->cancelAll();
    if (cancelled.isError())
        co_return StepResult::fail(cancelled.error().message);
    co_return done();
}

QCoro::Task<StepResult> clearStoredAuth(std::shared_ptr<ArdentaApiClient> client,
                                        QPointer<state::ProviderContainer> container)
{
    const Result<Unit, ApiFailure> cleared = co_await client->clearStoredSession();
    if (cleared.isError())
        co_return StepResult::fail(cleared.error().toString());
    if (!container)
        co_return StepResult::fail(QStringLiteral("the application is shutting down"));

    const std::shared_ptr<Preferences> prefs = container->read(sharedPrefsProvider);
    QStringList keys{kLegacyTokenKey, kLegacyUserKey};
    for (const QString &key : prefs->keys())
        if (key.startsWith(kMoodlePrefix))
            keys << key;
    for (const QString &key : std::as_const(keys)) {
        QCoro::Task<PreferencesWrite> removing = prefs->remove(key);
        const PreferencesWrite removed = co_await std::move(removing);
        if (removed.isError())
            co_return StepResult::fail(removed.error().message);
    }
    co_return done();
}

} // namespace

SessionLogoutCoordinator::SessionLogoutCoordinator(Steps steps)
    : m_steps(std::move(steps))
{
}

const SessionLogoutCoordinator::DisposalOrder &SessionLogoutCoordinator::disposalOrder()
{
    // A provider joins its list, at its fixed place, in the change that declares it
    // session-scoped; a name here that no declaration matches fails the tests.
    static const DisposalOrder order{
        {},
        {QStringLiteral("tutorialProvider")},
        {
            QStringLiteral("elearningApiClientProvider"),
            QStringLiteral("moodleMetadataStoreProvider"),
            QStringLiteral("timetableRepositoryProvider"),
            QStringLiteral("gradesRepositoryProvider"),
            QStringLiteral("examsRepositoryProvider"),
            QStringLiteral("semesterRepositoryProvider"),
            QStringLiteral("dmrApiClientProvider"),
            QStringLiteral("dmrMetadataStoreProvider"),
            QStringLiteral("educationRepositoryProvider"),
            QStringLiteral("studyPlanProvider"),
            QStringLiteral("syncManagerProvider"),
        },
    };
    return order;
}

QCoro::Task<int> SessionLogoutCoordinator::run(std::optional<qint64> owner)
{
    struct Entry {
        const char *name;
        const Step *step;
        bool takesOwner;
    };
    const Entry steps[] = {
        {"stopWork", &m_steps.stopWork, false},
        {"clearRuntimeState", &m_steps.clearRuntimeState, false},
        {"clearOwnerData", &m_steps.clearOwnerData, true},
        {"cancelNotifications", &m_steps.cancelNotifications, false},
        {"clearStoredAuth", &m_steps.clearStoredAuth, true},
    };
    int failed = 0;
    for (const auto &[name, step, takesOwner] : steps) {
        bool ok = true;
        try {
            if (*step) {
                const std::optional<qint64> argument = takesOwner ? owner : std::nullopt;
                QCoro::Task<StepResult> running = (*step)(argument);
                const StepResult result = co_await std::move(running);
                if (result.isError()) {
                    ok = false;
                    qCWarning(lcLogout).noquote() << name << "failed:" << result.error();
                }
            }
        } catch (const std::exception &e) {
            ok = false;
            qCWarning(lcLogout).noquote() << name << "failed:" << e.what();
        } catch (...) {
            ok = false;
            qCWarning(lcLogout).noquote() << name << "failed";
        }
        if (!ok)
            ++failed;
    }
    co_return failed;
}

const state::Provider<SessionLogoutCoordinator> sessionLogoutCoordinatorProvider{
    QStringLiteral("sessionLogoutCoordinatorProvider"),
    [](state::ProviderContainer &c) {
        const std::shared_ptr<ArdentaApiClient> client = c.read(ardentaApiClientProvider);
        const QPointer<state::ProviderContainer> container(&c);
        SessionLogoutCoordinator::Steps steps;
        steps.stopWork = [container](std::optional<qint64>) { return stopWork(container); };
        steps.clearRuntimeState = [client, container](std::optional<qint64>) {
            return clearRuntimeState(client, container);
        };
        steps.clearOwnerData = [container](std::optional<qint64> owner) { return clearOwnerData(container, owner); };
        steps.cancelNotifications = [container](std::optional<qint64>) { return cancelNotifications(container); };
        steps.clearStoredAuth = [client, container](std::optional<qint64>) {
            return clearStoredAuth(client, container);
        };
        return std::make_shared<SessionLogoutCoordinator>(std::move(steps));
    },
};

} // namespace kelmor
