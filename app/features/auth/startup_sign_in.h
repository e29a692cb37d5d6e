#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

class QQuickWindow;

namespace kelmor {

struct AuthState;

// The sign-in decision at start, until the navigation shell takes it over: an owner
// stored with "remember" is shown at once and its session restored in the background;
// stored credentials alone are restored first; otherwise, or when that restore fails,
// the login screen follows after the next frame. When a session ends later the login
// screen is shown again, once however many signals arrive.
class StartupSignIn : public QObject {
    Q_OBJECT
public:
    StartupSignIn(state::ProviderContainer &container, QQuickWindow *window, QObject *parent = nullptr);

    // Starts the sign-in check without waiting for it.
    void start();
    QCoro::Task<> checkAuth();

private:
    void onPublished(const AuthState &previous, const AuthState &current);
    QCoro::Task<> loginAfterSessionClose();
    QCoro::Task<> nextFrame();

    QPointer<state::ProviderContainer> m_container;
    QPointer<QQuickWindow> m_window;
    bool m_loginAfterCloseScheduled = false;
};

} // namespace kelmor
