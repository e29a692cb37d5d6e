/*
 * Clears what a student's session leaves behind, one guarded step after another. The provider at
 * the end binds each step to the application's container and the university client, and `run`
 * awaits the steps in turn. Each step function turns its work into a list of named actions, which
 * one shared runner executes in order, logging failures and returning the first. Actions that need
 * the container hold it through a QPointer and test it when their turn comes, so a logout
 * overtaken by shutdown reports failures instead of reaching into a destroyed container. Feature
 * clients join the second step through a static list.
 */
#include "core/auth/session_logout_coordinator.h"

#include "core/auth/owner_data_eraser.h"
#include "core/auth/session_task_registry.h"
#include "core/config/preferences.h"
#include "core/logging/log.h"
#include "core/network/ardenta_api_client.h"
#include "core/services/notification_service.h"
#include "core/services/session_work.h"
#include "core/state/session_scoped.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <memory>
#include <vector>

namespace kelmor {

namespace {

struct SessionClient {
    QString name;
    ClearClientSession clear;
};

// The list is a function-local static, created on first use, so a declaration made while another
// translation unit initialises its constants can append to it whatever the order of
// initialisation.
QList<SessionClient> &sessionClients()
{
    static QList<SessionClient> list;
    return list;
}

} // namespace

// Appends without looking for duplicates: a name declared twice gives two clearing actions in the
// second step.
bool declareSessionClient(const QString &name, ClearClientSession clear)
{
    sessionClients().append({name, std::move(clear)});
    return true;
}

namespace {

using StepResult = SessionLogoutCoordinator::StepResult;
using Container = QPointer<state::ProviderContainer>;

StepResult done()
{
    return StepResult::ok({});
}

StepResult shuttingDown()
{
    return StepResult::fail(QStringLiteral("the application is shutting down"));
}

// Wraps a result that is already known in a task, so that synchronous work and early exits fit the
// signature that actions and steps share.
QCoro::Task<StepResult> ready(StepResult result)
{
    co_return result;
}

// Legacy preference keys of earlier versions, and the prefix of the Moodle keys.
const QString kLegacyTokenKey = QStringLiteral("api_token");
const QString kLegacyUserKey = QStringLiteral("current_user_id");
// Matched with startsWith, underscore included: "moodle_abc" is removed, "moodle" alone is not.
const QString kMoodlePrefix = QStringLiteral("moodle_");

// One action of a step: its name for the log, and its work.
struct Action {
    QString name;
    // Called only when the action's turn comes, so its work cannot start before the earlier
    // actions have finished.
    std::function<QCoro::Task<StepResult>()> run;
};

// Runs the actions of one step in order, each also when an earlier one failed (a failure
// value, or anything it throws): what a logout clears must not stay because something
// before it went wrong. The step fails with its first failure, once however many of its
// actions failed.
QCoro::Task<StepResult> runActions(std::vector<Action> actions)
{
    // Holds the failure the step will report. If the second and third of three actions fail with
    // "a" and "b", both are logged and the step returns "a".
    std::optional<QString> firstFailure;
    // The references stay valid across the awaits because `actions` is a by-value parameter and
    // lives in the coroutine frame. That also keeps each closure and its captures alive while its
    // task is suspended.
    for (const Action &action : actions) {
        std::optional<QString> failure;
        try {
            // Both the call and the await sit inside the try: a plain function may throw before it
            // returns a task, a coroutine throws when it is awaited.
            QCoro::Task<StepResult> running = action.run();
            const StepResult result = co_await std::move(running);
            if (result.isError())
                failure = result.error();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("unknown failure");
        }
        // Tests whether a failure is present, not its text, so an action that fails with an empty
        // message still counts.
        if (!failure)
            continue;
        qCWarning(lcAuth).noquote() << action.name << "failed:" << *failure;
        if (!firstFailure)
            firstFailure = failure;
    }
    if (firstFailure)
        co_return StepResult::fail(*firstFailure);
    // An empty list of actions ends here too, as a success; removeMoodleKeys relies on this when
    // no key matches.
    co_return done();
}

// An action on what the container holds; it fails once the application is shutting down.
Action onContainer(QString name, Container container,
                   std::function<QCoro::Task<StepResult>(state::ProviderContainer &)> work)
{
    // The container is tested when the action runs, not when the list is built. The test covers
    // only the start of the work: a coroutine that suspends should resolve what it needs from the
    // reference first, as the callers here do by passing shared pointers on.
    return {std::move(name), [container, work = std::move(work)]() {
                if (!container)
                    return ready(shuttingDown());
                return work(*container);
            }};
}

// The same for work that is done when it returns.
Action onContainerNow(QString name, Container container, std::function<StepResult(state::ProviderContainer &)> work)
{
    // `work` has run to its end before `ready` wraps its value. An exception from it leaves
    // through the call of `run`, where runActions catches it.
    return onContainer(std::move(name), std::move(container),
                       [work = std::move(work)](state::ProviderContainer &c) { return ready(work(c)); });
}

// Disposes the declared session-scoped providers named in `names`, in that order, one
// action each.
void addDisposals(std::vector<Action> &actions, const Container &container, const QStringList &names)
{
    const QList<state::SessionScopedDeclaration> declared = state::sessionScopedDeclarations();
    for (const QString &name : names) {
        const auto found = std::find_if(declared.begin(), declared.end(),
                                        [&name](const state::SessionScopedDeclaration &d) { return d.name == name; });
        // A name without a declaration still gets an action, built from the name and `false`, so a
        // mismatch does not shorten the list or shift the order.
        const state::SessionScopedDeclaration declaration =
            found != declared.end() ? *found : state::SessionScopedDeclaration{name, false};
        // The declaration is captured by value because `declared` is gone by the time the action
        // runs.
        actions.push_back(onContainerNow(QStringLiteral("disposing ") + name, container,
                                         [declaration](state::ProviderContainer &c) {
                                             state::disposeSessionScoped(c, declaration);
                                             return done();
                                         }));
    }
}

// A declared provider that the order leaves out still goes, after the others.
void addUnorderedDisposals(std::vector<Action> &actions, const Container &container)
{
    // All three lists count as ordered, including the one used at the end of stopWork:
    // quizAttemptProvider is not picked up a second time here.
    const QStringList ordered = SessionLogoutCoordinator::disposalOrder().all();
    QStringList unordered;
    for (const state::SessionScopedDeclaration &declaration : state::sessionScopedDeclarations()) {
        if (ordered.contains(declaration.name))
            continue;
        // Logged while the list of actions is being built, so the warning appears before the first
        // action of the step runs.
        qCWarning(lcAuth).noquote() << declaration.name << "is session-scoped but has no place in the logout order";
        unordered << declaration.name;
    }
    addDisposals(actions, container, unordered);
}

// A QCoro task runs as soon as it is called, up to its first suspension, so calling this already
// asks the piece to stop; awaiting the result only waits for the end. An exception from `stop` is
// kept in the task and comes out at that await, so it does not keep the remaining pieces from
// being asked. The by-value `stop` stays alive in the frame meanwhile.
QCoro::Task<StepResult> stopPiece(SessionWorkStop stop, Container container)
{
    QCoro::Task<> stopping = stop(*container);
    co_await std::move(stopping);
    co_return done();
}

// Cancels the registered tasks, asks all pieces to stop, waits for them one by one, then disposes
// the providers that the running work may have used. A piece that fails to stop does not hold back
// the waits or disposals after it.
QCoro::Task<StepResult> stopWork(Container container)
{
    std::vector<Action> actions{
        onContainerNow(QStringLiteral("cancelling the session's tasks"), container,
                       [](state::ProviderContainer &c) { return c.read(sessionTaskRegistryProvider)->cancelAll(); }),
    };
    // Every piece is asked to stop before any of them is waited for: a stop that waits (the
    // reminders wait for an evaluation in flight) must not leave the pieces after it running
    // meanwhile, free to finish their work for the old session.
    const QList<SessionWork> pieces = sessionWork();
    // Shared between the action that fills it and the later ones that each take one task. The
    // shared pointer also keeps the closures copyable, as std::function requires, although the
    // tasks themselves can only be moved.
    auto stopping = std::make_shared<std::vector<QCoro::Task<StepResult>>>();
    actions.push_back(onContainerNow(QStringLiteral("asking the session's work to stop"), container,
                                     [pieces, stopping](state::ProviderContainer &c) {
                                         for (const SessionWork &piece : pieces)
                                             stopping->push_back(stopPiece(piece.stop, Container(&c)));
                                         return done();
                                     }));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        actions.push_back({QStringLiteral("stopping ") + pieces[i].name, [stopping, i]() {
                               // The vector stays empty when the container was gone before the
                               // pieces could be asked. With three pieces, each of the three
                               // waiting actions then reports the shutdown instead of indexing
                               // past the end.
                               if (std::size_t(i) >= stopping->size())
                                   return ready(shuttingDown());
                               // Moves the task out but leaves its slot in place, so index `i`
                               // keeps matching `pieces[i]` for the later actions. Each task can
                               // be taken only once.
                               return std::move((*stopping)[std::size_t(i)]);
                           }});
    }
    addDisposals(actions, container, SessionLogoutCoordinator::disposalOrder().afterStoppingWork);
    return runActions(std::move(actions));
}

// The order matters: tutorialProvider is disposed while the clients still have their session, then
// the declared clients and the university client forget theirs, and only then do the remaining
// providers go.
QCoro::Task<StepResult> clearRuntimeState(std::shared_ptr<ArdentaApiClient> client, Container container)
{
    std::vector<Action> actions;
    addDisposals(actions, container, SessionLogoutCoordinator::disposalOrder().beforeClients);
    // The declared clients' own sessions (the Moodle token).
    for (const SessionClient &sessionClient : sessionClients()) {
        // A copy, so that the action does not depend on the static list staying unchanged until it
        // runs.
        ClearClientSession clear = sessionClient.clear;
        actions.push_back(onContainer(QStringLiteral("clearing the ") + sessionClient.name + QStringLiteral(" client's session"),
                                      container, [clear](state::ProviderContainer &c) { return clear(c); }));
    }
    // The university client's tokens, ids, login and password leave memory whatever
    // failed before.
    actions.push_back({QStringLiteral("clearing the university client's session"), [client]() {
                           // Captures the client itself and not the container, so this also
                           // happens when the container is already gone.
                           client->clearRuntimeSession();
                           return ready(done());
                       }});
    addDisposals(actions, container, SessionLogoutCoordinator::disposalOrder().afterClients);
    addUnorderedDisposals(actions, container);
    return runActions(std::move(actions));
}

// The by-value pointer keeps the eraser alive until the deletion has finished, even if its
// provider is disposed meanwhile.
QCoro::Task<StepResult> eraseOwner(std::shared_ptr<OwnerDataEraser> eraser, OwnerId owner)
{
    QCoro::Task<StepResult> erasing = eraser->eraseOwner(owner);
    co_return co_await std::move(erasing);
}

// Without an owner, or with one that is not set, there is nothing to attribute data to: the step
// succeeds and deletes nothing.
QCoro::Task<StepResult> clearOwnerData(Container container, std::optional<OwnerId> owner)
{
    if (!owner || !owner->isSet())
        return ready(done());
    const OwnerId id = *owner;
    return runActions({onContainer(QStringLiteral("deleting the owner's data"), container,
                                   [id](state::ProviderContainer &c) {
                                       return eraseOwner(c.read(ownerDataEraserProvider), id);
                                   })});
}

// Translates the service's own failure type into the step's text, as forgetStoredSession and
// removeKey do for theirs; runActions handles only StepResult.
QCoro::Task<StepResult> cancelAllNotifications(std::shared_ptr<NotificationService> notifications)
{
    QCoro::Task<NotificationResult<>> cancelling = notifications->cancelAll();
    const NotificationResult<> cancelled = co_await std::move(cancelling);
    if (cancelled.isError())
        co_return StepResult::fail(cancelled.error().message);
    co_return done();
}

QCoro::Task<StepResult> cancelNotifications(Container container)
{
    return runActions({onContainer(QStringLiteral("cancelling notifications"), container,
                                   [](state::ProviderContainer &c) {
                                       return cancelAllNotifications(c.read(notificationServiceProvider));
                                   })});
}

QCoro::Task<StepResult> forgetStoredSession(std::shared_ptr<ArdentaApiClient> client)
{
    QCoro::Task<Result<Unit, ApiFailure>> clearing = client->clearStoredSession();
    const Result<Unit, ApiFailure> cleared = co_await std::move(clearing);
    if (cleared.isError())
        co_return StepResult::fail(cleared.error().toString());
    co_return done();
}

// `key` is taken by value because the coroutine may suspend and outlive the caller's string.
QCoro::Task<StepResult> removeKey(std::shared_ptr<Preferences> prefs, QString key)
{
    QCoro::Task<PreferencesWrite> removing = prefs->remove(key);
    const PreferencesWrite removed = co_await std::move(removing);
    if (removed.isError())
        co_return StepResult::fail(removed.error().message);
    co_return done();
}

// The keys are listed once; each is removed also when an earlier one could not be.
QCoro::Task<StepResult> removeMoodleKeys(std::shared_ptr<Preferences> prefs)
{
    // The removals start only after the loop has ended, so the listing is not walked while keys
    // disappear. A key that cannot be removed is logged under its own name, and its message then
    // becomes the failure of the enclosing action.
    std::vector<Action> actions;
    for (const QString &key : prefs->keys()) {
        if (key.startsWith(kMoodlePrefix))
            actions.push_back({QStringLiteral("removing ") + key, [prefs, key]() { return removeKey(prefs, key); }});
    }
    QCoro::Task<StepResult> removing = runActions(std::move(actions));
    co_return co_await std::move(removing);
}

QCoro::Task<StepResult> clearStoredAuth(std::shared_ptr<ArdentaApiClient> client, Container container)
{
    // Builds the work for one fixed key. The preferences are read from the container when the
    // action runs, not here.
    auto removing = [](const QString &key) {
        return [key](state::ProviderContainer &c) { return removeKey(c.read(sharedPrefsProvider), key); };
    };
    return runActions({
        {QStringLiteral("deleting the stored session"), [client]() { return forgetStoredSession(client); }},
        onContainer(QStringLiteral("removing ") + kLegacyTokenKey, container, removing(kLegacyTokenKey)),
        onContainer(QStringLiteral("removing ") + kLegacyUserKey, container, removing(kLegacyUserKey)),
        onContainer(QStringLiteral("removing the Moodle keys"), container,
                    [](state::ProviderContainer &c) { return removeMoodleKeys(c.read(sharedPrefsProvider)); }),
    });
}

} // namespace

SessionLogoutCoordinator::SessionLogoutCoordinator(Steps steps)
    : m_steps(std::move(steps))
{
}

// Built once, on the first call. The position within a list is the order of disposal, since
// addDisposals adds one action per name in sequence: elearningApiClientProvider goes before
// moodleMetadataStoreProvider.
const SessionLogoutCoordinator::DisposalOrder &SessionLogoutCoordinator::disposalOrder()
{
    // A provider joins its list, at its fixed place, in the change that declares it
    // session-scoped; a name here that no declaration matches fails the tests.
    static const DisposalOrder order{
        {QStringLiteral("quizAttemptProvider")},
        {QStringLiteral("tutorialProvider")},
        {
            QStringLiteral("elearningApiClientProvider"),
            QStringLiteral("moodleMetadataStoreProvider"),
            QStringLiteral("moodleCourseCatalogProvider"),
            QStringLiteral("eosBridgeProvider"),
            QStringLiteral("moodleGradesProvider"),
            QStringLiteral("moodleCourseScoreProvider"),
            QStringLiteral("moodleAvatarProvider"),
            QStringLiteral("choiceProvider"),
            QStringLiteral("messengerRepositoryProvider"),
            QStringLiteral("offlineConversationsNotifierProvider"),
            QStringLiteral("offlineMessagesNotifierProvider"),
            QStringLiteral("offlineCourseRepositoryProvider"),
            QStringLiteral("savedCoursesProvider"),
            QStringLiteral("offlineCourseServiceProvider"),
            QStringLiteral("courseChestServiceProvider"),
            QStringLiteral("offlineCourseExportServiceProvider"),
            QStringLiteral("offlineCourseImportServiceProvider"),
            QStringLiteral("timetableRepositoryProvider"),
            QStringLiteral("gradesRepositoryProvider"),
            QStringLiteral("examsRepositoryProvider"),
            QStringLiteral("semesterRepositoryProvider"),
            QStringLiteral("profileRepositoryProvider"),
            QStringLiteral("dmrStudentInfoRepositoryProvider"),
            QStringLiteral("mfcRepositoryProvider"),
            QStringLiteral("grantsRepositoryProvider"),
            QStringLiteral("socialDocsRepositoryProvider"),
            QStringLiteral("careerRepositoryProvider"),
            QStringLiteral("dmrApiClientProvider"),
            QStringLiteral("dmrMetadataStoreProvider"),
            QStringLiteral("achievementsRepositoryProvider"),
            QStringLiteral("educationRepositoryProvider"),
            QStringLiteral("studyPlanProvider"),
            QStringLiteral("syncManagerProvider"),
        },
    };
    return order;
}

// The coroutine uses `m_steps` across its awaits, so the coordinator must stay alive until the
// task has finished.
QCoro::Task<int> SessionLogoutCoordinator::run(std::optional<OwnerId> owner)
{
    struct Entry {
        const char *name;
        const Step *step;
        bool takesOwner;
    };
    // The order of this array is the order of execution, and the names serve only the log.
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
            // An empty step is skipped and counts as succeeded, so a coordinator built with only
            // some steps set can still return 0.
            if (*step) {
                // Steps not marked for the owner receive nullopt, even when the caller passed one.
                const std::optional<OwnerId> argument = takesOwner ? owner : std::nullopt;
                QCoro::Task<StepResult> running = (*step)(argument);
                const StepResult result = co_await std::move(running);
                if (result.isError()) {
                    ok = false;
                    qCWarning(lcAuth).noquote() << name << "failed:" << result.error();
                }
            }
        } catch (const std::exception &e) {
            ok = false;
            qCWarning(lcAuth).noquote() << name << "failed:" << e.what();
        } catch (...) {
            ok = false;
            qCWarning(lcAuth).noquote() << name << "failed";
        }
        // A step adds at most one: if clearOwnerData and cancelNotifications both fail, the result
        // is 2, however many of their actions failed.
        if (!ok)
            ++failed;
    }
    co_return failed;
}

const state::Provider<SessionLogoutCoordinator> sessionLogoutCoordinatorProvider{
    QStringLiteral("sessionLogoutCoordinatorProvider"),
    [](state::ProviderContainer &c) {
        // Held strongly, so the second and the last step act on the same client object even if its
        // provider is disposed between them.
        const std::shared_ptr<ArdentaApiClient> client = c.read(ardentaApiClientProvider);
        // Does not own the container; it becomes null when the container is destroyed, which is
        // what onContainer tests.
        const QPointer<state::ProviderContainer> container(&c);
        SessionLogoutCoordinator::Steps steps;
        steps.stopWork = [container](std::optional<OwnerId>) { return stopWork(container); };
        steps.clearRuntimeState = [client, container](std::optional<OwnerId>) {
            return clearRuntimeState(client, container);
        };
        steps.clearOwnerData = [container](std::optional<OwnerId> owner) { return clearOwnerData(container, owner); };
        steps.cancelNotifications = [container](std::optional<OwnerId>) { return cancelNotifications(container); };
        steps.clearStoredAuth = [client, container](std::optional<OwnerId>) {
            return clearStoredAuth(client, container);
        };
        return std::make_shared<SessionLogoutCoordinator>(std::move(steps));
    },
};

} // namespace kelmor
