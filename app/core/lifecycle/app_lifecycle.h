#pragma once

#include "core/state/provider_container.h"

#include <QObject>
#include <QPointer>

class QWindow;

namespace kelmor {

// Where the application stands for the user. "Resumed" means the main window is visible
// and not minimised; having the keyboard focus does not matter. Before the window is
// known the state is unknown, which work that runs in the foreground treats as resumed.
enum class AppLifecycleState { unknown, resumed, hidden, minimized };

// The one source of the application's lifecycle: foreground polling, the minute ticker
// and the screens' resume handlers read it here and never ask the window themselves.
class AppLifecycle : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool resumed READ isResumed NOTIFY stateChanged)

public:
    using QObject::QObject;

    AppLifecycleState state() const { return m_state; }
    bool isResumed() const { return m_state == AppLifecycleState::resumed; }
    // Resumed, or not known yet.
    bool mayRunInForeground() const
    {
        return m_state == AppLifecycleState::resumed || m_state == AppLifecycleState::unknown;
    }

Q_SIGNALS:
    // Emitted once for every change, with the new state.
    void stateChanged(kelmor::AppLifecycleState state);

protected:
    void setState(AppLifecycleState state);

private:
    AppLifecycleState m_state = AppLifecycleState::unknown;
};

// The lifecycle of the application's main window: follows its visibility and its
// minimised state from the moment watch() is given the window.
class WindowLifecycle final : public AppLifecycle {
    Q_OBJECT
public:
    using AppLifecycle::AppLifecycle;

    // Follows `window` from now on (a later call follows the new one instead).
    void watch(QWindow *window);

private:
    void update();

    QPointer<QWindow> m_window;
    QMetaObject::Connection m_visibility;
    QMetaObject::Connection m_windowState;
};

// The lifecycle of the run: a WindowLifecycle that start-up hands the main window
// (tests override it with one they steer).
extern const state::Provider<AppLifecycle> appLifecycleProvider;
// Start-up: the lifecycle of the run follows `window` (when it is the window's own kind).
void watchMainWindow(state::ProviderContainer &container, QWindow *window);

} // namespace kelmor
