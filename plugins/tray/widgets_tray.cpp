/*
 * Shows the program's notification-area icon and its menu with Qt Widgets. Icon and menu are each
 * built when first needed, and the menu attaches itself to the icon at that moment. User actions
 * come back through three stored handlers: activation straight from the icon, the menu request
 * just before the menu opens, and a chosen item's key by way of the event loop. Each handler is
 * looked up when its event fires, so it may be set, replaced or left out at any time.
 */
#include "widgets_tray.h"

#include <kelmor/engine/log_categories.h>

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

class SystemTray final : public kelmor::engine::TrayService {
public:
    ~SystemTray() override = default;

    bool isAvailable() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }
    void setIcon(const QString &iconPath) override { icon()->setIcon(QIcon(iconPath)); }
    void setToolTip(const QString &toolTip) override { icon()->setToolTip(toolTip); }

    void setMenu(const QList<MenuItem> &items) override
    {
        // One menu for the icon's life, refilled in place, so that a menu already open
        // shows the new items.
        QMenu *menu = contextMenu();
        menu->clear();
        for (const MenuItem &item : items) {
            // An empty key marks a separator; the item's label and flags are then not read.
            if (item.key.isEmpty()) {
                menu->addSeparator();
                continue;
            }
            QAction *action = menu->addAction(item.label);
            action->setCheckable(item.checkable);
            action->setChecked(item.checked);
            action->setEnabled(item.enabled);
            // Copied, because the click comes long after the caller's list may be gone. The
            // connection's context is the menu, which outlives its actions, so a queued click is
            // still delivered after a refill.
            const QString key = item.key;
            // Queued: the handler may replace the menu, which deletes this action.
            QObject::connect(action, &QAction::triggered, contextMenu(), [this, key]() {
                if (m_itemHandler)
                    m_itemHandler(key);
            }, Qt::QueuedConnection);
        }
    }

    void setMenuItemHandler(std::function<void(const QString &)> handler) override
    {
        m_itemHandler = std::move(handler);
    }
    void setActivationHandler(std::function<void()> handler) override { m_activationHandler = std::move(handler); }
    void setMenuRequestHandler(std::function<void()> handler) override { m_menuRequestHandler = std::move(handler); }
    void show() override
    {
        if (!isAvailable())
            qCDebug(lcTray) << "no system tray: the icon has nowhere to show";
        icon()->show();
    }
    void hide() override
    {
        // Looks at m_icon rather than calling icon(), so that hiding does not create an icon.
        if (m_icon)
            m_icon->hide();
    }

private:
    // Made on first use, so that a program without a tray never touches one.
    QSystemTrayIcon *icon()
    {
        if (!m_icon) {
            m_icon = std::make_unique<QSystemTrayIcon>();
            QObject::connect(m_icon.get(), &QSystemTrayIcon::activated, m_icon.get(),
                             [this](QSystemTrayIcon::ActivationReason reason) {
                                 // Context is the click that opens the menu, which reports itself
                                 // through aboutToShow below.
                                 if (reason != QSystemTrayIcon::Context && m_activationHandler)
                                     m_activationHandler();
                             });
        }
        return m_icon.get();
    }

    QMenu *contextMenu()
    {
        if (!m_menu) {
            m_menu = std::make_unique<QMenu>();
            QObject::connect(m_menu.get(), &QMenu::aboutToShow, m_menu.get(), [this]() {
                if (m_menuRequestHandler)
                    m_menuRequestHandler();
            });
            // The icon does not take ownership of the menu, hence the member that holds it.
            icon()->setContextMenu(m_menu.get());
        }
        return m_menu.get();
    }

    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon; // goes before the menu it shows
    std::function<void(const QString &)> m_itemHandler;
    std::function<void()> m_activationHandler;
    std::function<void()> m_menuRequestHandler;
};

} // namespace

std::shared_ptr<kelmor::engine::TrayService> makeWidgetsTray()
{
    return std::make_shared<SystemTray>();
}
