#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelmor::engine {
class WindowService;
}

namespace kelmor {

// The window operations of the title strip, for QML. Without a window service (a view
// test) every operation does nothing.
class WindowControls : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Window controls are provided by the application")

public:
    explicit WindowControls(std::shared_ptr<engine::WindowService> window, QObject *parent = nullptr);
    ~WindowControls() override;

    Q_INVOKABLE void minimize();
    // Maximises a restored window and restores a maximised one.
    Q_INVOKABLE void toggleMaximized();
    Q_INVOKABLE void startDragging();
    // From the edges of `edges` (Qt.LeftEdge | Qt.TopEdge … ).
    Q_INVOKABLE void startResizing(int edges);
    // The same close request as the system's button: it reaches the close handling.
    Q_INVOKABLE void requestClose();

private:
    std::shared_ptr<engine::WindowService> m_window;
};

} // namespace kelmor
