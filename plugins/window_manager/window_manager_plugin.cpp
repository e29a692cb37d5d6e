/*
 * Carries out window commands on the engine's one QQuickWindow and decides what closing it means.
 * The window is held by a guarded pointer that turns null when the window is deleted, and commands
 * on it check that first, so late ones do nothing. An event filter catches the window's close
 * events and either tells the stored close handler or schedules the window's deletion.
 * requestClose() takes that path, while destroy() skips it.
 */
#include "window_manager_plugin.h"

#include <kelmor/engine/engine.h>
#include <kelmor/engine/window_service.h>

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QScreen>

namespace {

class QuickWindowService final : public QObject, public kelmor::engine::WindowService {
public:
    explicit QuickWindowService(QQuickWindow *window)
        : m_window(window)
    {
        if (window)
            window->installEventFilter(this);
    }

    // A minimised window comes back in the state it had before (maximised stays
    // maximised); any other keeps its state. (QWindow::show() would make it normal.)
    void show() override
    {
        if (!m_window)
            return;
        // Clears just the one bit: minimised with maximised leaves maximised, and minimised alone
        // leaves no state, which is normal.
        if (m_window->windowStates() & Qt::WindowMinimized)
            m_window->setWindowStates(m_window->windowStates() & ~Qt::WindowMinimized);
        m_window->setVisible(true);
    }
    void hide() override
    {
        if (m_window)
            m_window->hide();
    }
    void focus() override
    {
        if (!m_window)
            return;
        // A hidden or minimised window cannot take the focus, so it is shown before it is raised
        // and activated.
        show();
        m_window->raise();
        m_window->requestActivate();
    }
    bool isVisible() const override { return m_window && m_window->isVisible(); }
    bool isMinimized() const override { return m_window && (m_window->windowStates() & Qt::WindowMinimized); }
    bool isMaximized() const override { return m_window && (m_window->windowStates() & Qt::WindowMaximized); }
    void minimize() override
    {
        if (m_window)
            m_window->showMinimized();
    }
    void maximize() override
    {
        if (m_window)
            m_window->showMaximized();
    }
    void unmaximize() override
    {
        if (m_window)
            m_window->showNormal();
    }
    void restoreNormalState() override
    {
        // Unlike showNormal() in unmaximize(), this changes the state without making a hidden
        // window visible.
        if (m_window)
            m_window->setWindowStates(Qt::WindowNoState);
    }
    void centerOnCursorScreen() override
    {
        if (!m_window)
            return;
        // No screen is found when the cursor's point lies on none; the window's own screen then
        // serves.
        QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
        if (!screen)
            screen = m_window->screen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        const QSize size = m_window->size();
        // The area may start away from zero: at x 1920 and 1920 wide, a window of 1000 goes to
        // 1920 + 460 = 2380.
        m_window->setPosition(area.x() + (area.width() - size.width()) / 2,
                              area.y() + (area.height() - size.height()) / 2);
    }
    void startDragging() override
    {
        if (m_window)
            m_window->startSystemMove();
    }
    void startResizing(Qt::Edges edges) override
    {
        if (m_window && edges)
            m_window->startSystemResize(edges);
    }
    void requestClose() override
    {
        if (m_window)
            m_window->close();
    }
    void setTitle(const QString &title) override
    {
        if (m_window)
            m_window->setTitle(title);
    }
    void setSize(QSize logicalSize) override
    {
        if (m_window)
            m_window->resize(logicalSize);
    }
    void setPosition(QPoint logicalPosition) override
    {
        if (m_window)
            m_window->setPosition(logicalPosition);
    }
    void setTitleBarHidden(bool hidden) override
    {
        // Frameless drops the borders along with the title bar.
        if (m_window)
            m_window->setFlag(Qt::FramelessWindowHint, hidden);
    }
    void setPreventClose(bool prevent) override { m_preventClose = prevent; }
    void setCloseRequestHandler(std::function<void()> handler) override { m_closeHandler = std::move(handler); }
    void destroy() override
    {
        // Deletion waits for the event loop, so this may be called from inside the window's own
        // event, as eventFilter() does.
        if (m_window)
            m_window->deleteLater();
    }
    void requestExit() override
    {
        // A set handler replaces the default entirely: the window is then left for it to deal
        // with.
        if (m_exitHandler)
            m_exitHandler();
        else
            destroy();
    }
    void setExitRequestHandler(std::function<void()> handler) override { m_exitHandler = std::move(handler); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window || event->type() != QEvent::Close)
            return QObject::eventFilter(watched, event);
        // Ignoring the event and returning true keep Qt from closing the window itself. A
        // prevented close without a handler therefore has no effect.
        event->ignore();
        if (m_preventClose) {
            if (m_closeHandler)
                m_closeHandler();
        } else {
            destroy();
        }
        return true;
    }

private:
    QPointer<QQuickWindow> m_window;
    bool m_preventClose = false;
    std::function<void()> m_closeHandler;
    std::function<void()> m_exitHandler;
};

} // namespace

void WindowManagerPluginRegisterWithRegistrar(kelmor::engine::PluginRegistrar *registrar)
{
    registrar->services().add<kelmor::engine::WindowService>(
        std::make_shared<QuickWindowService>(registrar->engine()->window()));
}
