#pragma once

#include <QPoint>
#include <Qt>
#include <QSize>
#include <QString>

#include <functional>

namespace kelmor::engine {

// The host window as the application module manages it: visibility, focus, size,
// position, title and what closing it does.
class WindowService {
public:
    virtual ~WindowService();

    virtual void show() = 0;  // shown; a minimised window is restored, a maximised one stays so
    virtual void hide() = 0;
    virtual void focus() = 0; // restored when minimised, raised and activated
    virtual bool isVisible() const = 0;
    virtual bool isMinimized() const = 0;
    virtual bool isMaximized() const = 0;
    virtual void minimize() = 0;
    virtual void maximize() = 0;
    virtual void unmaximize() = 0;
    // Leaves full screen, maximised and minimised states (without showing the window).
    virtual void restoreNormalState() = 0;
    // Centres the window on the display under the mouse cursor.
    virtual void centerOnCursorScreen() = 0;
    // Moves the window with the pointer while its button stays pressed.
    virtual void startDragging() = 0;
    // Resizes the window from `edges` with the pointer while its button stays pressed;
    // nothing happens where the platform offers no such resizing.
    virtual void startResizing(Qt::Edges edges) { (void)edges; }
    // Asks to close, exactly as the system's close button does.
    virtual void requestClose() = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual void setSize(QSize logicalSize) = 0;
    virtual void setPosition(QPoint logicalPosition) = 0;
    // Hides the system title bar (the module draws its own).
    virtual void setTitleBarHidden(bool hidden) = 0;
    // While on, closing the window only calls the close-request handler.
    virtual void setPreventClose(bool prevent) = 0;
    virtual void setCloseRequestHandler(std::function<void()> handler) = 0;
    // Destroys the window; the program ends with it.
    virtual void destroy() = 0;
    // The process is asked to end (a termination signal, the desktop session ending):
    // calls the exit handler the module installed, which ends the program its own way;
    // without one the window is destroyed at once.
    virtual void requestExit() = 0;
    virtual void setExitRequestHandler(std::function<void()> handler) = 0;
};

} // namespace kelmor::engine
