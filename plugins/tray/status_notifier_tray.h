#pragma once

#include "dbus_tray_types.h"

#include <kelmor/engine/tray_service.h>

#include <QDBusConnection>
#include <QObject>

#include <functional>
#include <optional>

class QDBusMessage;
class QDBusPendingCall;

namespace kelmor::tray {

class DBusMenu;
class StatusNotifierItem;

// The notification-area icon of freedesktop desktops: a status notifier item with its
// menu, on the session bus, announced to the desktop's StatusNotifierWatcher.
//
// Nothing touches the bus before the icon is first shown; then the connection is made
// on a worker thread (with the icon file's pictures), and every call after it is
// asynchronous, so the UI thread never waits for the bus. While shown the item holds a
// name of its own, "org.kde.StatusNotifierItem-<pid>-<n>", and is announced again
// whenever a watcher appears; hiding gives the name back. `isAvailable` follows the
// watcher: true while one runs and reports a registered host (a tray that draws items).
class StatusNotifierTray final : public QObject, public engine::TrayService {
    Q_OBJECT
public:
    // Makes the connection to the bus; called once, on a worker thread.
    using BusConnector = std::function<QDBusConnection()>;

    static constexpr int callTimeoutMs = 5000;

    // Over the session bus by default.
    explicit StatusNotifierTray(BusConnector connector = {}, QObject *parent = nullptr);
    ~StatusNotifierTray() override;

    bool isAvailable() const override { return m_available; }
    void setIcon(const QString &iconPath) override;
    void setToolTip(const QString &toolTip) override;
    void setMenu(const QList<MenuItem> &items) override;
    void setMenuItemHandler(std::function<void(const QString &key)> handler) override;
    void setActivationHandler(std::function<void()> handler) override;
    void setMenuRequestHandler(std::function<void()> handler) override;
    void show() override;
    void hide() override;

    // The bus name the item holds while shown; empty before that and once hidden.
    QString serviceName() const { return m_service; }

private Q_SLOTS:
    void onWatcherOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);
    void onHostsChanged();

private:
    struct Connected {
        QString busName;
        bool connected = false;
        QString iconPath;
        IconPixmapList pixmaps;
    };

    template <typename T>
    void runOnWorker(std::function<T()> work, std::function<void(T)> done);
    void whenAnswered(const QDBusPendingCall &call, std::function<void(const QDBusMessage &)> done);

    void connectToBus();
    void readIcon();
    void onConnected(const Connected &connected);
    void publish();
    void withdraw();
    void announce();
    void askForHosts();
    void setAvailable(bool available);

    BusConnector m_connector;
    std::optional<QDBusConnection> m_bus;
    bool m_connecting = false;
    bool m_noBus = false;
    bool m_wanted = false;
    QString m_service;
    bool m_named = false; // the bus has given the item its name
    bool m_available = false;
    quint64 m_hostQuery = 0; // only the latest question's answer counts

    QString m_iconPath;
    QString m_iconRead; // the file whose pictures the item holds
    StatusNotifierItem *m_item = nullptr;
    DBusMenu *m_menu = nullptr;
};

} // namespace kelmor::tray
