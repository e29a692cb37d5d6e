/*
 * Drives the student's session from start to logout and publishes each step as an AuthState
 * through setState(). Restore and sign-in ask the client first, then activate the session scope
 * before publishing, so a listener finds the owner already active. Logout closes the scope in two
 * steps, beginLogout() before the clean-up and completeLogout() after it. Each coroutine holds a
 * QPointer to the notifier and tests it after a wait, because the notifier may be destroyed while
 * the coroutine is suspended.
 */
#include "core/auth/auth_manager_notifier.h"

#include "core/async/fire_and_forget.h"
#include "core/auth/session_logout_coordinator.h"
#include "core/auth/session_scope.h"
#include "core/logging/log.h"
#include "core/network/api_failure.h"
#include "core/network/ardenta_api_client.h"

#include <exception>

namespace kelmor {

namespace {

QString text(const char16_t *value)
{
    // Reads up to the terminating zero, so the constants need no length.
    return QString::fromUtf16(value);
}

} // namespace

AuthManagerNotifier::AuthManagerNotifier(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
{
    // The client keeps this callback and may outlive the notifier, so it goes through a QPointer
    // instead of a bare `this`.
    QPointer<AuthManagerNotifier> self(this);
    apiClient()->setOnAuthFailure([self]() {
        if (self)
            async::fireAndForget(self->logout(true), QStringLiteral("logout after the session expired"));
    });
}

AuthManagerNotifier::~AuthManagerNotifier() = default;

std::shared_ptr<ArdentaApiClient> AuthManagerNotifier::apiClient() const
{
    return m_container->read(ardentaApiClientProvider);
}

std::shared_ptr<SessionScope> AuthManagerNotifier::sessionScope() const
{
    return m_container->read(sessionScopeProvider);
}

void AuthManagerNotifier::setState(AuthState next)
{
    // The old state is copied before it is overwritten, because `published` carries both. The
    // signals come last, so a slot that calls state() reads the new value.
    const AuthState previous = m_state;
    m_state = std::move(next);
    qCDebug(lcAuth).noquote() << "state" << nameOf(m_state.status);
    Q_EMIT stateChanged();
    Q_EMIT published(previous, m_state);
}

// --- Failure texts ----------------------------------------------------------------------

QString AuthManagerNotifier::loginFailureText(const ApiFailure &failure)
{
    // Tested first so that a storage failure gets its own text whatever kind of failure carries
    // it. Auth and transport failures bring a message fit to show; the rest are judged by their
    // words.
    if (ArdentaApiClient::isSecureStorageFailure(failure))
        return text(auth_texts::secureStorageUnavailable);
    if (failure.isAuthApiException() || failure.isApiTransportException())
        return failure.message();
    return loginFailureText(failure.toString());
}

QString AuthManagerNotifier::loginFailureText(const QString &failureText)
{
    // Lower-casing lets "SocketException" match. The first match wins: a text with both "timeout"
    // and "handshake" gives serverTooSlow.
    const QString t = failureText.toLower();
    if (t.contains(QStringLiteral("socketexception")) || t.contains(QStringLiteral("connection refused")))
        return text(auth_texts::cannotConnect);
    if (t.contains(QStringLiteral("timeout")))
        return text(auth_texts::serverTooSlow);
    if (t.contains(QStringLiteral("handshake")))
        return text(auth_texts::sslFailed);
    return text(auth_texts::connectionFailed);
}

// --- Start and sign-in ------------------------------------------------------------------

QCoro::Task<std::optional<qint64>> AuthManagerNotifier::prepareOfflineSession()
{
    QPointer<AuthManagerNotifier> self(this);
    const std::shared_ptr<ArdentaApiClient> client = apiClient();
    const std::optional<qint64> stored = co_await client->loadStoredStudentId();
    // A stored id below 1 counts as no session, and the scope and state stay as they were.
    if (!self || !stored || *stored < 1)
        co_return std::nullopt;
    sessionScope()->activate(*stored);
    setState(AuthState{AuthStatus::offline, stored, client->login(), client->userGroup(), std::nullopt});
    co_return stored;
}

QCoro::Task<bool> AuthManagerNotifier::restoreSession()
{
    QPointer<AuthManagerNotifier> self(this);
    setState(m_state.loading());
    const std::shared_ptr<ArdentaApiClient> client = apiClient();
    bool restored = false;
    try {
        restored = co_await client->restoreSession();
    } catch (...) {
        // A throw is reported and then handled like a plain "not restored", so the caller still
        // gets a final state.
        async::reportCaughtFailure(QStringLiteral("restoring the session"));
        restored = false;
    }
    if (!self)
        co_return false;

    const std::shared_ptr<SessionScope> scope = sessionScope();
    const std::optional<qint64> studentId = client->studentId();
    // Both are needed: a restored session without a student id falls through to the branches
    // below.
    if (restored && studentId.value_or(0) > 0) {
        scope->activate(*studentId);
        setState(AuthState{AuthStatus::authenticated, studentId, client->login(), client->userGroup(), std::nullopt});
        co_return true;
    }
    // Without a live session an owner activated before (the offline start) stays, with
    // its saved data; otherwise the login is due.
    const std::optional<QString> lastError = client->lastError();
    // If prepareOfflineSession() activated owner 42 and the restore then fails, the snapshot still
    // names 42 and the state becomes offline with the client's last error.
    if (const std::optional<SessionSnapshot> snapshot = scope->currentSnapshot())
        setState(AuthState{AuthStatus::offline, snapshot->owner().value(), client->login(), client->userGroup(), lastError});
    else
        setState(AuthState{AuthStatus::unauthenticated, std::nullopt, std::nullopt, std::nullopt, lastError});
    co_return false;
}

QCoro::Task<bool> AuthManagerNotifier::login(QString login, QString password, bool remember)
{
    QPointer<AuthManagerNotifier> self(this);
    // Every job of an earlier session goes stale before the first wait.
    sessionScope()->beginLogout();
    setState(m_state.loading());
    const std::shared_ptr<ArdentaApiClient> client = apiClient();

    QString failure;
    try {
        QCoro::Task<Result<Unit, ApiFailure>> signingIn =
            client->loginAndLoadProfile(std::move(login), std::move(password), remember);
        const Result<Unit, ApiFailure> outcome = co_await std::move(signingIn);
        // Checked before anything else, since the code below reads and changes the notifier.
        if (!self)
            co_return false;
        const std::optional<qint64> studentId = client->studentId();
        if (outcome.isError()) {
            failure = loginFailureText(outcome.error());
        } else if (studentId.value_or(0) > 0) {
            sessionScope()->activate(*studentId);
            setState(AuthState{AuthStatus::authenticated, studentId, client->login(), client->userGroup(),
                               std::nullopt});
            co_return true;
        } else {
            // Wrapped as an auth failure so that loginFailureText() hands the text back as it is
            // instead of matching its words.
            failure = loginFailureText(ApiFailure::authApiException(text(auth_texts::noStudentAccount)));
        }
    } catch (const std::exception &e) {
        failure = loginFailureText(QString::fromUtf8(e.what()));
    } catch (...) {
        failure = loginFailureText(QStringLiteral("unknown failure"));
    }
    // Needed again here: an exception out of the wait skips the check inside the try block.
    if (!self)
        co_return false;
    setState(AuthState{AuthStatus::unauthenticated, std::nullopt, std::nullopt, std::nullopt, failure});
    co_return false;
}

// --- Logout -------------------------------------------------------------------------------

QCoro::Task<> AuthManagerNotifier::logout(bool sessionExpired)
{
    QPointer<AuthManagerNotifier> self(this);
    // A caller that joins a running logout has no say in its closing text; the first caller's
    // `sessionExpired` holds.
    if (!m_logout)
        m_logout = LogoutRun{++m_logoutRuns, async::SharedTask<void>::start(runLogout(sessionExpired))};
    // Callers A and B may share run 1. If A resumes first, it resets m_logout, and a new logout
    // may start run 2; B still holds 1, so it leaves run 2 alone.
    const std::uint64_t run = m_logout->run;
    const async::SharedTask<void> running = m_logout->task;
    co_await running;
    if (self && self->m_logout && self->m_logout->run == run)
        self->m_logout.reset();
}

QCoro::Task<> AuthManagerNotifier::runLogout(bool sessionExpired)
{
    QPointer<AuthManagerNotifier> self(this);
    const std::shared_ptr<ArdentaApiClient> client = apiClient();
    const std::shared_ptr<SessionScope> scope = sessionScope();
    const std::optional<SessionSnapshot> closing = scope->beginLogout();
    // The closing session's owner, else the owner of a session that was closing already.
    const std::optional<OwnerId> owner = closing ? std::optional<OwnerId>(closing->owner()) : scope->studentId();

    int failedSteps = 0;
    // C++ allows no co_await inside a catch handler, so the handlers only set this flag and the
    // fallback runs after them.
    bool coordinatorBroke = false;
    try {
        const std::shared_ptr<SessionLogoutCoordinator> coordinator = m_container->read(sessionLogoutCoordinatorProvider);
        QCoro::Task<int> running = coordinator->run(owner);
        failedSteps = co_await std::move(running);
    } catch (const std::exception &e) {
        coordinatorBroke = true;
        qCWarning(lcAuth).noquote() << "logout coordinator failed:" << e.what();
    } catch (...) {
        coordinatorBroke = true;
        qCWarning(lcAuth) << "logout coordinator failed";
    }
    if (coordinatorBroke) {
        // The client's own logout still takes the session out of memory and storage.
        const Result<Unit, ApiFailure> cleared = co_await client->logout();
        // The broken coordinator counts as one failed step, a failed client logout as a second.
        // Either way the count is above zero.
        failedSteps = cleared.isOk() ? 1 : 2;
    }

    // Comes before the check of `self`: the local pointer keeps the scope alive, so the closing is
    // completed even if the notifier is gone.
    scope->completeLogout();
    if (!self)
        co_return;
    std::optional<QString> closingText;
    // Expiry takes precedence: with failed steps as well, the student sees only the expiry text.
    if (sessionExpired)
        closingText = text(auth_texts::sessionExpired);
    else if (failedSteps > 0)
        closingText = text(auth_texts::partialCleanup);
    setState(AuthState{AuthStatus::unauthenticated, std::nullopt, std::nullopt, std::nullopt, closingText});
}

const state::Provider<AuthManagerNotifier> authManagerNotifierProvider{
    QStringLiteral("authManagerNotifierProvider"),
    [](state::ProviderContainer &c) { return std::make_shared<AuthManagerNotifier>(c); },
};

} // namespace kelmor
