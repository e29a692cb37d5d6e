/*
 * Gets an access token by sending the user to a consent page in the browser and catching the
 * redirect on a local port. authorize checks the client id, then desktopFlow opens the port,
 * launches the page and waits on one Deferred. serve reads each connection through
 * readLoopbackHead, and handle decides whether the request completes that Deferred; accept errors
 * and the time limit complete it with an empty text, which ends as denied. A non-empty code goes
 * to exchange with the same redirect address and the verifier behind the challenge. The port must
 * be open before the browser is launched.
 */
#include "features/assistant_export/google_authorization.h"

#include "core/async/deferred.h"
#include "core/network/form_encoding.h"
#include "core/network/http_client.h"
#include "core/platform/url_launcher.h"
#include "core/time/scheduler.h"
#include "features/assistant_export/drive_answers.h"
#include "features/assistant_export/export_failure.h"
#include "features/assistant_export/loopback_request.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <nlohmann/json.hpp>

using namespace Qt::StringLiterals;

namespace kelmor {

namespace {

// One flow's listener: what the request handler needs, shared with the sockets' handlers.
struct Listener {
    // The server's handlers hold the Listener that owns it, so the two keep each other alive until
    // Closing resets this pointer.
    std::unique_ptr<QTcpServer> server = std::make_unique<QTcpServer>();
    QByteArray expectedHost; // "127.0.0.1:<port>"
    QString state;
    // An empty text stands for no usable code: a refusal, an answer without a code, an accept
    // error or the time limit.
    async::Deferred<QString> code;
    // Connections admitted by serve and not yet released.
    int open = 0;
};

QByteArray answerFor(bool accepted)
{
    const QByteArray body = accepted ? u"Вернитесь в приложение «Кельмор». Эту вкладку можно закрыть."_s.toUtf8()
                                     : QByteArrayLiteral("Invalid request");
    // Content-Length counts the bytes of the encoded body, not its characters: a Cyrillic letter
    // takes two bytes in UTF-8, so the length has to be taken after toUtf8().
    return (accepted ? QByteArrayLiteral("HTTP/1.1 200 OK\r\n") : QByteArrayLiteral("HTTP/1.1 400 Bad Request\r\n"))
           + "Content-Type: text/plain; charset=utf-8\r\n"
             "Cache-Control: no-store\r\n"
             "Referrer-Policy: no-referrer\r\n"
             "Connection: close\r\n"
             "Content-Length: "
           + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Answers one complete request head; the first accepted one completes the wait.
bool handle(Listener &listener, const LoopbackRequest &request)
{
    const bool accepted = request.method == "GET" && request.path == "/"_L1
                          && request.host == listener.expectedHost
                          && loopbackParameter(request.query, u"state"_s) == listener.state
                          && !listener.code.isDone();
    if (accepted) {
        // A refusal by the user still carries the right state, so it counts as accepted: the page
        // sends the user back, and the empty text ends the flow at once instead of at the time
        // limit.
        const bool refused = request.query.hasQueryItem(u"error"_s);
        listener.code.complete(refused ? QString() : loopbackParameter(request.query, u"code"_s).value_or(QString()));
    }
    return accepted;
}

void serve(const std::shared_ptr<Listener> &listener, Scheduler &scheduler, QTcpSocket *socket)
{
    // The ninth simultaneous connection is dropped here, before it is counted and before any
    // handler is attached, so the counter needs no correction.
    if (listener->open >= GoogleAuthorization::kMaxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    ++listener->open;
    auto received = std::make_shared<QByteArray>();
    auto answered = std::make_shared<bool>(false);
    auto io = std::make_shared<Scheduler::IoToken>(scheduler.beginIo());
    auto finish = std::make_shared<bool>(false);
    // Several paths end here for one socket: abort() can emit disconnected, which runs this, and
    // its caller then runs it again. The flag keeps the count from being lowered twice.
    auto release = [listener, io, finish, socket]() {
        if (*finish)
            return;
        *finish = true;
        --listener->open;
        io->release();
        socket->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::disconnected, socket, release);
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, release]() {
        socket->abort();
        release();
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [listener, socket, received, answered, release]() {
        if (*answered)
            return; // nothing after the head is read
        // Reads at most one byte past the limit, which is enough for readLoopbackHead to tell an
        // oversized head from an unfinished one. An incomplete head is never longer than the
        // limit, so the next read always asks for at least one byte.
        received->append(socket->read(kLoopbackHeadLimit + 1 - received->size()));
        const LoopbackHead head = readLoopbackHead(*received);
        if (head.state == LoopbackHeadState::incomplete)
            return;
        if (head.state == LoopbackHeadState::invalid) {
            socket->abort();
            release();
            return;
        }
        *answered = true;
        received->clear();
        socket->write(answerFor(handle(*listener, head.request)));
        // The socket stays in ClosingState until the queued answer is written; Closing recognises
        // an unfinished answer by that state.
        socket->disconnectFromHost();
    });
}

} // namespace

const QString &GoogleAuthorization::scope()
{
    static const QString value = u"https://www.googleapis.com/auth/drive.file"_s;
    return value;
}

QString GoogleAuthorization::buildClientId()
{
    return QStringLiteral(KELMOR_GOOGLE_CLIENT_ID);
}

QString GoogleAuthorization::desktopSuffix()
{
    return QStringLiteral(KELMOR_GOOGLE_CLIENT_SUFFIX);
}

bool GoogleAuthorization::isDesktopClientId(const QString &clientId)
{
    const QString suffix = desktopSuffix();
    // The suffix alone is not an id, hence the strict size comparison. An empty suffix is refused
    // first, because every text ends with an empty one.
    return !suffix.isEmpty() && clientId.size() > suffix.size() && clientId.endsWith(suffix);
}

GoogleAuthorization::Launcher GoogleAuthorization::systemLauncher(std::shared_ptr<UrlLauncher> launcher)
{
    // A null launcher answers false, which desktopFlow reports as a configuration problem.
    return [launcher = std::move(launcher)](const QUrl &url) { return launcher && launcher->launch(url); };
}

GoogleAuthorization::GoogleAuthorization(std::shared_ptr<HttpClient> http, std::shared_ptr<Scheduler> scheduler,
                                         ServiceEndpoints endpoints, QString clientId, Launcher launch,
                                         RandomBytesSource random)
    : m_http(std::move(http))
    , m_scheduler(std::move(scheduler))
    , m_endpoints(std::move(endpoints))
    , m_clientId(std::move(clientId))
    , m_launch(std::move(launch))
    , m_random(std::move(random))
{
}

QCoro::Task<QString> GoogleAuthorization::authorize()
{
    // Checked before a port is opened or a browser started.
    if (!isDesktopClientId(m_clientId))
        raiseExportProblem(ExportProblem::configuration);
    QCoro::Task<QString> flow = desktopFlow();
    QString token = co_await std::move(flow);
    co_return token;
}

QCoro::Task<std::optional<QString>> GoogleAuthorization::authorizeSilently(QString emailAddress)
{
    Q_UNUSED(emailAddress);
    co_return std::nullopt;
}

void GoogleAuthorization::clear(const QString &token)
{
    Q_UNUSED(token);
}

QCoro::Task<QString> GoogleAuthorization::desktopFlow()
{
    // The listener lives exactly as long as this flow: leaving it, however, closes the
    // port and drops every connection it still holds, except an answer still on its way
    // (the page that sends the user back), which is let out for a few seconds more.
    auto listener = std::make_shared<Listener>();
    struct Closing {
        std::shared_ptr<Listener> listener;
        std::shared_ptr<Scheduler> scheduler;
        ~Closing()
        {
            // Closing the port comes first, so that no new connection arrives while the existing
            // ones are gone through.
            listener->server->close();
            for (QTcpSocket *socket : listener->server->findChildren<QTcpSocket *>()) {
                if (socket->state() == QAbstractSocket::ClosingState) {
                    // Accepted sockets are children of the server, and resetting it would delete
                    // this one with its answer half sent. Its handlers stay attached and keep the
                    // Listener alive until it is gone.
                    socket->setParent(nullptr);
                    scheduler->singleShot(kAnswerFlush, socket, [socket]() {
                        socket->abort();
                        socket->deleteLater();
                    });
                    continue;
                }
                // Handlers are detached before the abort so that release does not run during the
                // teardown; the socket itself is deleted with the server.
                socket->disconnect();
                socket->abort();
            }
            listener->server.reset();
        }
    } closing{listener, m_scheduler};

    // Port 0 lets the system pick a free one, so the number is known only after listen succeeds.
    if (!listener->server->listen(QHostAddress::LocalHost, 0))
        raiseExportProblem(ExportProblem::denied);
    const QString redirect = u"http://127.0.0.1:"_s + QString::number(listener->server->serverPort()) + u'/';
    listener->expectedHost = "127.0.0.1:" + QByteArray::number(listener->server->serverPort());
    listener->state = randomKey(m_random);
    const QString verifier = randomKey(m_random);
    // Only the hash travels through the browser; the verifier itself is first sent in exchange.
    // The 32 hash bytes become 43 base64url characters once the "=" is left off.
    const QString challenge = QString::fromLatin1(
        QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));

    QTcpServer *server = listener->server.get();
    QObject::connect(server, &QTcpServer::newConnection, server, [listener, server, scheduler = m_scheduler]() {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QTcpSocket *socket = server->nextPendingConnection())
            serve(listener, *scheduler, socket);
    });
    QObject::connect(server, &QTcpServer::acceptError, server, [listener]() { listener->code.complete(QString()); });
    // Without this a user who just closes the browser page would leave the flow waiting forever.
    m_scheduler->singleShot(kBrowserWait, server, [listener]() { listener->code.complete(QString()); });

    const QUrl consent = serviceAddress(m_endpoints.oauth, u"/o/oauth2/v2/auth"_s,
                                        {
                                            {u"client_id"_s, m_clientId},
                                            {u"response_type"_s, u"code"_s},
                                            {u"redirect_uri"_s, redirect},
                                            {u"scope"_s, scope()},
                                            {u"code_challenge_method"_s, u"S256"_s},
                                            {u"code_challenge"_s, challenge},
                                            {u"state"_s, listener->state},
                                            {u"prompt"_s, u"select_account"_s},
                                            {u"access_type"_s, u"online"_s},
                                        });
    if (!m_launch || !m_launch(consent))
        raiseExportProblem(ExportProblem::configuration);

    // Handlers complete the Deferred through the Listener, while the flow waits on its own copy of
    // it.
    async::Deferred<QString> waiting = listener->code;
    const QString code = co_await waiting;
    if (code.isEmpty())
        raiseExportProblem(ExportProblem::denied);
    QCoro::Task<QString> exchanging = exchange(code, redirect, verifier);
    QString token = co_await std::move(exchanging);
    co_return token;
}

QCoro::Task<QString> GoogleAuthorization::exchange(QString code, QString redirect, QString verifier)
{
    HttpRequest request;
    request.method = "POST";
    request.url = serviceAddress(m_endpoints.oauthToken, u"/token"_s, {});
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded; charset=utf-8")});
    // The service hashes code_verifier and compares it with the challenge from the consent
    // address, so a code is of no use without the verifier of the same flow.
    request.body = encodeFormBody({
        {u"code"_s, code},
        {u"client_id"_s, m_clientId},
        {u"redirect_uri"_s, redirect},
        {u"grant_type"_s, u"authorization_code"_s},
        {u"code_verifier"_s, verifier},
    });
    request.timeout = kTokenLimit;
    request.limitCoversBody = false;
    // Twice the request limit, 50 seconds, since that limit is set not to cover the body.
    request.receiveTimeout = kTokenLimit + kTokenLimit;
    request.maxBodyBytes = kTokenBodyLimit;
    QCoro::Task<HttpResult> sending = m_http->send(std::move(request));
    const HttpResult sent = co_await std::move(sending);
    if (sent.isError())
        raiseExportProblem(ExportProblem::network);
    if (sent.value().statusCode != 200)
        raiseExportProblem(ExportProblem::configuration);
    const std::optional<Json> answer = driveObject(sent.value().body);
    if (!answer)
        raiseExportProblem(ExportProblem::network);
    const auto token = answer->find("access_token");
    const auto granted = answer->find("scope");
    // The order matters: get_ref throws on a value of another type, so is_string is tested first.
    // The scope must match exactly; an answer that lists a second scope beside the expected one is
    // treated as denied.
    const bool usable = token != answer->end() && token->is_string() && !token->get_ref<const std::string &>().empty()
                        && granted != answer->end() && granted->is_string()
                        && json::toQString(granted->get_ref<const std::string &>()) == scope();
    if (!usable)
        raiseExportProblem(ExportProblem::denied);
    co_return json::toQString(token->get_ref<const std::string &>());
}

} // namespace kelmor
