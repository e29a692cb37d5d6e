#pragma once

// The cloud document sign-in of the desktop: the authorization-code flow for installed
// applications. The system browser shows the service's consent page; its answer comes back
// to a one-shot HTTP listener on 127.0.0.1, and the code is exchanged with a PKCE verifier
// (S256) and no client secret. Nothing is stored: no refresh token is asked for, and the
// access token lives only with the caller. No token, code, verifier or state is logged.

#include "core/config/service_endpoints.h"
#include "core/time/date_time.h"
#include "features/assistant_export/export_model.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

class HttpClient;
class Scheduler;
class UrlLauncher;

class GoogleAuthorization {
public:
    // Opens an address in the system browser; false when it could not.
    using Launcher = std::function<bool(const QUrl &)>;

    // The one scope asked for and accepted: the file service's per-file scope.
    static const QString &scope();
    // The build's desktop client id (may be empty) and the suffix of every desktop client
    // id of the service.
    static QString buildClientId();
    static QString desktopSuffix();
    // Whether `clientId` is a desktop client id: something, then the suffix.
    static bool isDesktopClientId(const QString &clientId);
    // The launcher over the application's browser launcher.
    static Launcher systemLauncher(std::shared_ptr<UrlLauncher> launcher);

    static constexpr Duration kBrowserWait = std::chrono::seconds(180);
    // How long an answer already written may still go out once the flow has ended.
    static constexpr Duration kAnswerFlush = std::chrono::seconds(5);
    static constexpr Duration kTokenLimit = std::chrono::seconds(25);
    static constexpr qint64 kTokenBodyLimit = 1024 * 1024;
    // Connections the listener holds at once; more are dropped.
    static constexpr int kMaxConnections = 8;

    GoogleAuthorization(std::shared_ptr<HttpClient> http, std::shared_ptr<Scheduler> scheduler,
                        ServiceEndpoints endpoints, QString clientId, Launcher launch,
                        RandomBytesSource random = systemRandomBytes);

    // The access token, or ExportFailure (configuration, denied, network).
    QCoro::Task<QString> authorize();
    // Always nothing: the flow keeps nothing that could renew a token.
    QCoro::Task<std::optional<QString>> authorizeSilently(QString emailAddress);
    // Nothing to revoke or delete.
    void clear(const QString &token);

    QCoro::Task<QString> desktopFlow();

private:
    QCoro::Task<QString> exchange(QString code, QString redirect, QString verifier);

    std::shared_ptr<HttpClient> m_http;
    std::shared_ptr<Scheduler> m_scheduler;
    ServiceEndpoints m_endpoints;
    QString m_clientId;
    Launcher m_launch;
    RandomBytesSource m_random;
};

} // namespace kelmor
