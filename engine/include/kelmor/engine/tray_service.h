#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace kelmor::engine {

// The notification-area icon with its tooltip and context menu. Some Linux desktops
// have no tray: `isAvailable` is false there and the module must not hide into it.
// Where the desktop is asked without waiting (D-Bus), `isAvailable` is false until it
// has answered and follows a tray that comes up or goes later: ask it when hiding, not
// once at start-up, and show the icon either way.
class TrayService {
public:
    struct MenuItem {
        QString key; // reported to the item handler; empty for a separator
        QString label;
        bool checkable = false;
        bool checked = false;
        bool enabled = true;
    };

    virtual ~TrayService();

    virtual bool isAvailable() const = 0;
    virtual void setIcon(const QString &iconPath) = 0;
    virtual void setToolTip(const QString &toolTip) = 0;
    virtual void setMenu(const QList<MenuItem> &items) = 0;
    virtual void setMenuItemHandler(std::function<void(const QString &key)> handler) = 0;
    virtual void setActivationHandler(std::function<void()> handler) = 0; // icon clicked
    // The context menu is about to open (right click). Replacing the menu from here
    // updates the open menu in place.
    virtual void setMenuRequestHandler(std::function<void()> handler) = 0;
    virtual void show() = 0;
    virtual void hide() = 0;
};

} // namespace kelmor::engine
