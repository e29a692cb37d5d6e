/*
 * Reduces a window's visibility and state flags to one lifecycle value. Both window signals lead
 * to update(), which reads the window afresh, and setState() emits only when the value differs.
 */
#include "core/lifecycle/app_lifecycle.h"

#include <QWindow>

namespace kelmor {

void AppLifecycle::setState(AppLifecycleState state)
{
    if (m_state == state)
        return;
    // Stored before the signal, so that a slot calling state() already gets the new value.
    m_state = state;
    Q_EMIT stateChanged(state);
}

void WindowLifecycle::watch(QWindow *window)
{
    // Without this the previous window's changes would still trigger update().
    disconnect(m_visibility);
    disconnect(m_windowState);
    m_window = window;
    if (window) {
        m_visibility = connect(window, &QWindow::visibilityChanged, this, &WindowLifecycle::update);
        m_windowState = connect(window, &QWindow::windowStateChanged, this, &WindowLifecycle::update);
    }
    // The signals report later changes only, so the window's present state is read here.
    update();
}

void WindowLifecycle::update()
{
    if (!m_window) {
        // No window to follow (a host without one, or the window is gone).
        setState(AppLifecycleState::unknown);
        return;
    }
    if (!m_window->isVisible())
        setState(AppLifecycleState::hidden);
    else if (m_window->windowStates().testFlag(Qt::WindowMinimized) || m_window->visibility() == QWindow::Minimized)
        setState(AppLifecycleState::minimized);
    else
        setState(AppLifecycleState::resumed);
}

const state::Provider<AppLifecycle> appLifecycleProvider{
    QStringLiteral("appLifecycleProvider"),
    [](state::ProviderContainer &) { return std::make_shared<WindowLifecycle>(); },
};

void watchMainWindow(state::ProviderContainer &container, QWindow *window)
{
    if (auto *lifecycle = qobject_cast<WindowLifecycle *>(container.read(appLifecycleProvider).get()))
        lifecycle->watch(window);
}

} // namespace kelmor
