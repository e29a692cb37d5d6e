#pragma once

#include "core/network/transport_error.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QNetworkAccessManager;
class QNetworkReply;

namespace kelmor {

class Scheduler;

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;
    QByteArray body;

    // The first header of that name (case-insensitive), or empty.
    QByteArray header(const QByteArray &name) const;
    QString bodyText() const { return QString::fromUtf8(body); }
    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

// What has arrived of an answer so far, for HttpRequest::watch.
struct HttpProgress {
    int statusCode = 0;
    qint64 declaredLength = -1; // the answer's Content-Length, or -1 when it has none
    qint64 received = 0;        // body bytes received so far
    QByteArray contentType;     // the answer's Content-Type header, empty when it has none
};

// Cancels a running request from outside it: a held transfer stops at once and the
// request fails as aborted ("HttpException: Request aborted"); a request started with a
// token that is already cancelled fails the same way without being sent. Copies share one
// state; cancelling again does nothing. One request at a time may use a token.
class HttpCancelToken {
public:
    HttpCancelToken();

    void cancel();
    bool isCancelled() const;

private:
    friend class HttpClient;
    struct State {
        bool cancelled = false;
        std::function<void()> abort; // set while a request runs
    };
    std::shared_ptr<State> m_state;
};

struct HttpRequest {
    QByteArray method = "GET";
    QUrl url;
    HttpHeaders headers;
    QByteArray body;
    // Total limit from sending to the last byte of the answer; zero means none. When
    // limitCoversBody is false the limit ends once the answer's head has arrived and the
    // body is then read without one.
    Duration timeout{0};
    bool limitCoversBody = true;
    // An answer whose body grows past this many bytes is aborted; negative means no cap.
    qint64 maxBodyBytes = -1;
    // Called once the answer's head is in (nothing received yet) and after each piece of
    // its body; returning false cancels the exchange, which then fails as aborted.
    std::function<bool(const HttpProgress &)> watch;
    // Cancels the request from outside (a download the user or the session gave up on).
    HttpCancelToken cancel;
    // Limits of the exchange's phases, each measured by the scheduler from the phase's start;
    // zero means none. Connecting lasts until the request starts going out (or its answer's
    // head arrives), sending until the request body is out, receiving until the answer is
    // complete. A passed limit fails the request as a timeout of that limit.
    Duration connectTimeout{0};
    Duration sendTimeout{0};
    Duration receiveTimeout{0};
    // The longest silence allowed once the answer's head has arrived: between the head and
    // the first piece of the body and between two pieces; zero means none. Measured by the
    // scheduler and restarted by every piece, so a slow but steady body never passes it. A
    // passed limit fails the request as a timeout of that limit.
    Duration idleTimeout{0};
    // (sent, total) of the request body as it goes out; called only while the total is
    // known and above 0.
    std::function<void(qint64, qint64)> uploadProgress;
    // When set, the answer's body is handed over piece by piece instead of being collected
    // (HttpResponse::body stays empty); returning false cancels the exchange, which then
    // fails as aborted.
    std::function<bool(const QByteArray &)> bodySink;
};

// A body produced piece by piece whose length is declared in advance.
struct ByteStream {
    using Sink = std::function<bool(const QByteArray &)>;
    qint64 length = 0;
    // Hands each piece to the sink in order and completes once the body has ended, or fails.
    // A sink that returns false stops the production (the source cancels its transfer) and
    // the production then fails.
    std::function<QCoro::Task<Result<Unit, TransportError>>(Sink sink)> produce;
    // A private directory of the application. Qt reads the parts of a multipart body
    // synchronously, so a streamed part is relayed through a temporary file there (readable
    // by the user alone, of exactly `length` bytes, deleted however the request ends).
    QString relayDirectory;
};

// One file part of a multipart upload; the content is streamed from disk, or from `stream`
// when one is given (filePath is then unused).
struct MultipartFile {
    QByteArray fieldName = "file";
    QString fileName;
    QString filePath;
    QByteArray contentType = "application/octet-stream";
    std::optional<ByteStream> stream;
};

struct DownloadResult {
    int statusCode = 0;
    HttpHeaders headers;
    qint64 bytesWritten = 0;
};

using HttpResult = Result<HttpResponse, TransportError>;

// The application's HTTP layer over QNetworkAccessManager. Redirects are never followed
// (a 3xx comes back as an answer). An answer is classified by its status first; only
// when there is none does the transport failure decide, and every transport failure
// carries one canonical text (see TransportError). Time limits are measured by the
// scheduler; a request whose limit passes is aborted and reported as a timeout.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(std::shared_ptr<Scheduler> scheduler, QObject *parent = nullptr);
    ~HttpClient() override;

    // Qt keeps the cookies of every answer and sends them back by itself; a client that
    // keeps its own jar turns that off (the Cookie header is then only what the request
    // sets).
    void setAutomaticCookies(bool on);

    QCoro::Task<HttpResult> send(HttpRequest request);

    // A multipart/form-data POST: plain fields, then the files streamed from disk or from
    // their streams. A stream that ends short of its declared length, or runs past it, fails
    // the request before anything is posted.
    QCoro::Task<HttpResult> sendMultipart(HttpRequest request,
                                          QList<std::pair<QByteArray, QByteArray>> fields,
                                          QList<MultipartFile> files);

    // Streams the answer's body into "<targetPath>.part" and moves it over targetPath
    // once complete; a failed, cancelled (request.cancel) or non-2xx download leaves any
    // earlier file untouched and no part file behind.
    // `progress` (received, total or -1) is called as bytes arrive.
    QCoro::Task<Result<DownloadResult, TransportError>> download(
        HttpRequest request, QString targetPath,
        std::function<void(qint64, qint64)> progress = {});

    // The value placed in a multipart header's filename="…": quotes, backslashes and line
    // breaks are percent-encoded so a name can never break out of the header.
    static QByteArray quoteHeaderFileName(const QString &name);

private:
    struct Exchange;
    QCoro::Task<HttpResult> run(QNetworkReply *reply, HttpRequest request,
                                std::shared_ptr<Exchange> exchange);
    QNetworkReply *start(const HttpRequest &request, QIODevice *body);

    std::shared_ptr<Scheduler> m_scheduler;
    QNetworkAccessManager *m_manager;
};

// The one HTTP client of the application.
extern const state::Provider<HttpClient> httpClientProvider;

// Maps a finished reply without a usable status to its canonical transport failure.
TransportError transportErrorOf(int networkError, const QString &host, const QString &detail,
                                bool headerReceived);

} // namespace kelmor
