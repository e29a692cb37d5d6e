/*
 * Runs a dbus-daemon as a child process and opens Qt connections to the address it prints. start()
 * has to succeed before connect(), which uses that address; the destructor closes the named
 * connections before it stops the daemon.
 */
#include "support/private_session_bus.h"

#include <QStandardPaths>

namespace kelmor::testing {

namespace {

QString dbusDaemonProgram()
{
    return QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
}

} // namespace

bool PrivateSessionBus::installed()
{
    return !dbusDaemonProgram().isEmpty();
}

bool PrivateSessionBus::start()
{
    m_daemon.start(dbusDaemonProgram(),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_daemon.waitForStarted())
        return false;
    // Waits for a whole line, so half an address is never read; a daemon that exits ends the wait
    // too.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(-1)) {
    }
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    return !m_address.isEmpty();
}

QDBusConnection PrivateSessionBus::connect(const QString &name)
{
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
}

PrivateSessionBus::~PrivateSessionBus()
{
    for (const QString &name : m_connections)
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        m_daemon.waitForFinished(-1);
    }
}

} // namespace kelmor::testing
