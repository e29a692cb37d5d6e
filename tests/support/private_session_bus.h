#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kelmor::testing {

// A D-Bus daemon of the test's own ("dbus-daemon --session" on a private address), so
// that a test talks to its fakes and never to the desktop's session bus. The connections
// made or adopted here are closed, and the daemon stopped, when it goes.
class PrivateSessionBus {
public:
    PrivateSessionBus() = default;
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus &) = delete;
    PrivateSessionBus &operator=(const PrivateSessionBus &) = delete;

    // Whether the daemon can be started at all; a test without it is skipped.
    static bool installed();
    // Starts the daemon and reads its address; false when it did not start.
    bool start();
    QString address() const { return m_address; }

    // A new connection under `name`, closed with the bus.
    QDBusConnection connect(const QString &name);
    // A connection the code under test makes under `name`, closed with the bus.
    void adopt(const QString &name) { m_connections << name; }

private:
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

} // namespace kelmor::testing
