#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace kelmor::host::platform::posix {

// The running instance's end of the activation: a local socket in the user's runtime
// directory, reachable only by this user. A connection from another user, or one that
// sends anything but the exact activation message, is dropped without effect.
class ActivationServer : public QObject {
    Q_OBJECT
public:
    explicit ActivationServer(std::function<void()> onActivation, QObject *parent = nullptr);
    ~ActivationServer() override;

    // Only the holder of the single-instance guard listens: it replaces a socket left
    // behind by an instance that died.
    bool listen();
    bool listen(const QString &path);
    QString endpoint() const;

private:
    void accept(QLocalSocket *socket);

    std::function<void()> m_onActivation;
    QLocalServer *m_server;
};

} // namespace kelmor::host::platform::posix
