/*
 * Listens on a local socket and runs a callback when a process of the same user sends the
 * activation message. New connections go to accept(), which checks the peer's user id, sets a
 * deadline and gathers bytes until they equal the message. It then answers with one
 * acknowledgement byte, closes the connection and runs the callback.
 */
#include "activation_server.h"

#include "runtime_paths.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace kelmor::host::platform::posix {

namespace {
// A sender that has not said its message by then is dropped.
constexpr int kMessageTimeoutMs = 2000;
} // namespace

ActivationServer::ActivationServer(std::function<void()> onActivation, QObject *parent)
    : QObject(parent)
    , m_onActivation(std::move(onActivation))
    , m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, [this]() {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            accept(socket);
    });
}

ActivationServer::~ActivationServer() = default;

bool ActivationServer::listen()
{
    const std::string path = activationSocketPath();
    return !path.empty() && listen(QString::fromStdString(path));
}

bool ActivationServer::listen(const QString &path)
{
    // Binding to a path where a socket file already exists fails, so a leftover file has to go
    // first.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path))
        return false;
    // The directory already keeps others out; the socket itself is the owner's only.
    const QByteArray native = path.toLocal8Bit();
    return ::chmod(native.constData(), S_IRUSR | S_IWUSR) == 0;
}

QString ActivationServer::endpoint() const
{
    return m_server->fullServerName();
}

void ActivationServer::accept(QLocalSocket *socket)
{
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    if (peerUserId(int(socket->socketDescriptor())) != long(::geteuid())) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // The socket is the timer's context object, so a socket deleted earlier takes the pending call
    // with it.
    QTimer::singleShot(kMessageTimeoutMs, socket, [socket]() {
        socket->abort();
        socket->deleteLater();
    });
    const QByteArray expected(kActivationMessage);
    // The buffer has to outlive accept() and carry over from one readyRead to the next, so the
    // lambda shares ownership of it.
    auto received = std::make_shared<QByteArray>();
    connect(socket, &QLocalSocket::readyRead, this, [this, socket, expected, received]() {
        received->append(socket->readAll());
        // The message may arrive in pieces, so a prefix of it is accepted for now. If the message
        // were "ABC", "AB" would wait, while "AX" and "ABCD" would be dropped.
        if (!expected.startsWith(*received)) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (*received != expected)
            return; // the rest is still on its way
        // The answer goes out before the callback runs, so the sender does not wait for the
        // callback's work.
        socket->write(&kActivationAcknowledgement, 1);
        socket->flush();
        socket->disconnectFromServer();
        if (m_onActivation)
            m_onActivation();
    });
}

} // namespace kelmor::host::platform::posix
