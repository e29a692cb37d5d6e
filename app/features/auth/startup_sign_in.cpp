/*
 * Decides at program start whether to restore a session or show the login screen, and shows the
 * login again when a session ends later. The constructor subscribes to the authentication state,
 * while start() launches the separate one-time check. Both paths wait for a drawn frame before
 * they open the login, and test after their waits that this object still exists.
 */
#include "features/auth/startup_sign_in.h"

#include "core/async/after_next_frame.h"
#include "core/async/deferred.h"
#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/navigation/navigator.h"
#include "core/network/ardenta_api_client.h"
#include "features/auth/native_login_screen.h"

#include <QQuickWindow>

namespace kelmor {

StartupSignIn::StartupSignIn(state::ProviderContainer &container, QQuickWindow *window, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_window(window)
{
    connect(container.read(authManagerNotifierProvider).get(), &AuthManagerNotifier::published, this,
            &StartupSignIn::onPublished);
}

void StartupSignIn::start()
{
    async::fireAndForget(checkAuth(), QStringLiteral("sign-in check at start"));
}

QCoro::Task<> StartupSignIn::nextFrame()
{
    async::Deferred<void> drawn;
    // The callback's copy and the local one share one result, so completing the copy resumes the
    // wait below.
    async::afterNextFrame(m_window, this, [drawn]() mutable { drawn.complete(); });
    co_await drawn;
}

QCoro::Task<> StartupSignIn::checkAuth()
{
    QPointer<StartupSignIn> self(this);
    if (!m_container)
        co_return;
    const std::shared_ptr<AuthManagerNotifier> auth = m_container->read(authManagerNotifierProvider);
    const std::shared_ptr<ArdentaApiClient> client = m_container->read(ardentaApiClientProvider);

    const std::optional<qint64> owner = co_await auth->prepareOfflineSession();
    const bool stored = co_await client->hasStoredAuthState();
    const bool live = client->hasSession();
    if (!self || !m_container)
        co_return;

    // A known owner needs credentials or a live session as well. With an owner but neither of
    // these, both branches are skipped and the login screen opens.
    if (owner && (stored || live)) {
        // The saved data shows at once; the live session follows when it can.
        async::fireAndForget(auth->restoreSession(), QStringLiteral("session restore at start"));
        co_return;
    }
    if (stored) {
        const bool restored = co_await auth->restoreSession();
        if (!self || restored)
            co_return;
    }
    co_await nextFrame();
    if (!self || !m_container)
        co_return;
    (void)co_await showNativeLoginScreen(*m_container);
}

void StartupSignIn::onPublished(const AuthState &previous, const AuthState &current)
{
    // Only the step from a session to none counts; an unauthenticated state published when there
    // was no session before opens nothing here.
    if (!previous.hasSession() || current.status != AuthStatus::unauthenticated)
        return;
    if (m_loginAfterCloseScheduled)
        return;
    // Stays set until the login shown for this close has finished, so further signals meanwhile do
    // not start a second one.
    m_loginAfterCloseScheduled = true;
    async::fireAndForget(loginAfterSessionClose(), QStringLiteral("login after the session closed"));
}

QCoro::Task<> StartupSignIn::loginAfterSessionClose()
{
    QPointer<StartupSignIn> self(this);
    co_await nextFrame();
    if (!self)
        co_return;
    if (m_container) {
        // Clears the pages above the first before the login opens, so none of the ended session's
        // pages lie beneath it.
        m_container->read(navigatorProvider)->popToFirst();
        QCoro::Task<bool> showing = showNativeLoginScreen(*m_container);
        (void)co_await std::move(showing);
    }
    if (self)
        m_loginAfterCloseScheduled = false;
}

} // namespace kelmor
