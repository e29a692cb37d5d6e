/*
 * Sends HTTP requests through one QNetworkAccessManager and turns each reply into either an answer
 * with a status or a transport error. Plain requests, multipart uploads and downloads each create
 * a reply and hand it to run. There, signal handlers, timers and the cancel function record what
 * happened on a shared Exchange, and the coroutine then reads those flags in a fixed order to
 * build the result. Uploads first copy streamed parts to temporary files; downloads write to a
 * part file that is renamed at the end.
 */
#include "core/network/http_client.h"

#include "core/async/deferred.h"
#include "core/logging/log.h"
#include "core/state/core_providers.h"
#include "core/time/scheduler.h"
#include "core/utils/private_files.h"

#include <QFile>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTemporaryFile>

#include <array>
#include <filesystem>
#include <utility>

namespace kelmor {

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

HttpCancelToken::HttpCancelToken()
    : m_state(std::make_shared<State>())
{
}

void HttpCancelToken::cancel()
{
    if (m_state->cancelled)
        return;
    m_state->cancelled = true;
    // The function leaves the state before it runs, because aborting can end the request and
    // ForgetAbort then clears state->abort; a function must not be destroyed while it is running.
    if (std::function<void()> abort = std::exchange(m_state->abort, {}))
        abort();
}

bool HttpCancelToken::isCancelled() const
{
    return m_state->cancelled;
}

// State of one request, shared by the coroutine and the handlers, so a late signal or timer still
// finds it after the coroutine is done.
struct HttpClient::Exchange {
    async::Deferred<void> head;     // the answer's head arrived (or the exchange ended)
    async::Deferred<void> finished; // the exchange ended, one way or another
    bool headerReceived = false;
    bool timedOut = false;
    bool tooLarge = false;
    bool destroyed = false;
    bool sinkFailed = false;
    bool cancelled = false;
    qint64 received = 0;
    QByteArray body;
    // Not owned: download keeps the file in its own frame while run writes to it. Null outside
    // downloads.
    QFile *sink = nullptr;
    std::function<void(qint64, qint64)> progress;
    // The phase the exchange is in and the limit of that phase (see HttpRequest).
    enum class Phase { idle, connecting, sending, receiving, ended };
    Phase phase = Phase::idle;
    TimerHandle phaseLimit;
    TimerHandle idleLimit;
    Duration timeoutLimit{0};
};

HttpClient::HttpClient(std::shared_ptr<Scheduler> scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(std::move(scheduler))
    , m_manager(new QNetworkAccessManager(this))
{
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

namespace {

// A jar that keeps nothing and offers nothing.
class NoCookieJar final : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

} // namespace

void HttpClient::setAutomaticCookies(bool on)
{
    // Each call installs a new, empty jar, so cookies gathered before the call are not sent
    // afterwards.
    if (on)
        m_manager->setCookieJar(new QNetworkCookieJar(m_manager));
    else
        m_manager->setCookieJar(new NoCookieJar(m_manager));
}

// Works on the UTF-8 bytes: the four escaped characters are ASCII and cannot occur inside a
// multi-byte character, so other text passes unchanged. The name a"b.txt becomes a%22b.txt.
QByteArray HttpClient::quoteHeaderFileName(const QString &name)
{
    QByteArray out;
    for (const char c : name.toUtf8()) {
        switch (c) {
        case '"':
            out += "%22";
            break;
        case '\\':
            out += "%5C";
            break;
        case '\r':
            out += "%0D";
            break;
        case '\n':
            out += "%0A";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// GET and HEAD use Qt's own calls and leave request.body unsent. Any other method, POST and PUT
// included, goes out as a custom request, which run therefore counts among those with a body.
QNetworkReply *HttpClient::start(const HttpRequest &request, QIODevice *body)
{
    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    if (body)
        return m_manager->sendCustomRequest(req, request.method, body);
    if (request.method == "GET")
        return m_manager->get(req);
    if (request.method == "HEAD")
        return m_manager->head(req);
    return m_manager->sendCustomRequest(req, request.method, request.body);
}

namespace {

TransportError requestAborted()
{
    return TransportError::httpClient(QStringLiteral("HttpException: Request aborted"));
}

QCoro::Task<HttpResult> abortedAtOnce()
{
    co_return HttpResult::fail(requestAborted());
}

} // namespace

QCoro::Task<HttpResult> HttpClient::send(HttpRequest request)
{
    if (request.cancel.isCancelled())
        return abortedAtOnce();
    auto exchange = std::make_shared<Exchange>();
    // start reads the request by reference, so it has to come before the move into run.
    QNetworkReply *reply = start(request, nullptr);
    return run(reply, std::move(request), std::move(exchange));
}

namespace {

TransportError relayFailure(const QString &detail)
{
    return TransportError::other(QStringLiteral("FileSystemException: ") + detail);
}

// Runs the stream into a new temporary file in its relay directory; the file holds exactly
// the declared length when this succeeds (the caller then owns it), and is gone otherwise.
QCoro::Task<Result<QTemporaryFile *, TransportError>> relayStream(ByteStream stream)
{
    using Out = Result<QTemporaryFile *, TransportError>;
    if (stream.length < 0 || !stream.produce)
        co_return Out::fail(TransportError::httpClient(QStringLiteral("HttpException: Invalid streamed part")));
    // Until the release at the end the unique_ptr owns the file, and a QTemporaryFile deletes its
    // file when destroyed, so each failing return below leaves nothing on disk.
    auto relay = std::make_unique<QTemporaryFile>(stream.relayDirectory + QStringLiteral("/upload-relay-XXXXXX"));
    // The empty directory is tested before open, since the template would otherwise name a file in
    // the root directory.
    if (stream.relayDirectory.isEmpty() || !relay->open())
        co_return Out::fail(relayFailure(QStringLiteral("Cannot create the relay file in '") + stream.relayDirectory
                                         + QStringLiteral("' (") + relay->errorString() + u')'));
    qint64 written = 0;
    bool overrun = false;
    bool writeFailed = false;
    QTemporaryFile *file = relay.get();
    const qint64 length = stream.length;
    // The sink refers to locals of this coroutine, which live in its frame while it waits below.
    // The source may therefore call the sink only until its task has completed.
    QCoro::Task<Result<Unit, TransportError>> producing =
        stream.produce([file, length, &written, &overrun, &writeFailed](const QByteArray &piece) {
            // Subtracting cannot overflow, as written never exceeds length. With length 10 and 8
            // written, a piece of 2 fits and a piece of 3 is refused whole, before any of it
            // reaches the file.
            if (piece.size() > length - written) {
                overrun = true;
                return false;
            }
            if (file->write(piece) != piece.size()) {
                writeFailed = true;
                return false;
            }
            written += piece.size();
            return true;
        });
    const Result<Unit, TransportError> produced = co_await std::move(producing);
    // A refusing sink also makes the production fail, so the flags are tested first to report the
    // real cause. An early end counts as a mismatch only after reported success, such as 7 bytes
    // of a declared 10; otherwise the stream's own error is returned.
    if (writeFailed)
        co_return Out::fail(relayFailure(QStringLiteral("Write failed, path = '") + file->fileName() + u'\''));
    if (overrun || (produced.isOk() && written != length))
        co_return Out::fail(TransportError::httpClient(
            QStringLiteral("HttpException: Streamed body does not match its declared length of ")
            + QString::number(length) + QStringLiteral(" bytes")));
    if (produced.isError())
        co_return Out::fail(produced.error());
    // Flushing brings out write errors while the request can still be refused. The file stays open
    // for the upload, which reads on from the current position, so it is put back to the start.
    if (!file->flush() || !file->seek(0))
        co_return Out::fail(relayFailure(QStringLiteral("Write failed, path = '") + file->fileName() + u'\''));
    co_return Out::ok(relay.release());
}

// Removes the relay files once the exchange that read them is over.
struct RelayFiles {
    // Guarded pointers, as the files belong to the multipart and through it to the reply, which
    // may be deleted first; their own destructors have then removed them from disk.
    QList<QPointer<QTemporaryFile>> files;
    ~RelayFiles()
    {
        for (const QPointer<QTemporaryFile> &file : files) {
            if (file) {
                file->close();
                file->remove();
            }
        }
    }
};

} // namespace

QCoro::Task<HttpResult> HttpClient::sendMultipart(HttpRequest request,
                                                  QList<std::pair<QByteArray, QByteArray>> fields,
                                                  QList<MultipartFile> files)
{
    if (request.cancel.isCancelled())
        co_return HttpResult::fail(requestAborted());
    // Streamed parts are relayed first, so that nothing is posted unless every part is whole.
    std::vector<std::unique_ptr<QTemporaryFile>> relays;
    for (const MultipartFile &file : files) {
        if (!file.stream)
            continue;
        QCoro::Task<Result<QTemporaryFile *, TransportError>> relaying = relayStream(*file.stream);
        const Result<QTemporaryFile *, TransportError> relayed = co_await std::move(relaying);
        if (relayed.isError())
            co_return HttpResult::fail(relayed.error());
        relays.emplace_back(relayed.value());
    }
    // During the relaying the token has no abort function, since run sets it later, so a cancel in
    // that time shows only in the flag.
    if (request.cancel.isCancelled())
        co_return HttpResult::fail(requestAborted());
    RelayFiles relayFiles;
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const auto &[name, value] : fields) {
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray(QByteArray("form-data; name=\"") + quoteHeaderFileName(QString::fromUtf8(name)) + '"'));
        part.setBody(value);
        multipart->append(part);
    }
    // relays holds an entry only for streamed files, in their order. For a disk file, stream A,
    // another disk file and stream B, the streams take entries 0 and 1.
    std::size_t nextRelay = 0;
    for (const MultipartFile &file : files) {
        QFile *device = nullptr;
        if (file.stream) {
            device = relays[nextRelay++].release();
            device->setParent(multipart);
            relayFiles.files.append(static_cast<QTemporaryFile *>(device));
        } else {
            device = new QFile(file.filePath, multipart);
        }
        if (!device->isOpen() && !device->open(QIODevice::ReadOnly)) {
            const QString reason = device->errorString();
            // Also deletes the devices handed over so far, which are children of the multipart;
            // relay files not yet reached go with relays.
            delete multipart;
            co_return HttpResult::fail(TransportError::other(
                QStringLiteral("FileSystemException: Cannot open file, path = '") + file.filePath
                + QStringLiteral("' (") + reason + u')'));
        }
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, file.contentType);
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QByteArray(QByteArray("form-data; name=\"") + quoteHeaderFileName(QString::fromUtf8(file.fieldName))
                                  + QByteArray("\"; filename=\"") + quoteHeaderFileName(file.fileName) + '"'));
        part.setBodyDevice(device);
        multipart->append(part);
    }

    QNetworkRequest req(request.url);
    req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto &[name, value] : request.headers)
        req.setRawHeader(name, value);
    // Set after the request's own headers, so it replaces a Content-Type given there; the boundary
    // has to be the one the multipart writes between its parts.
    req.setHeader(QNetworkRequest::ContentTypeHeader,
                  QByteArray(QByteArray("multipart/form-data; boundary=") + multipart->boundary()));
    QNetworkReply *reply = m_manager->post(req, multipart);
    // The body is read while the reply runs, so the multipart and its devices must live until the
    // reply is deleted.
    multipart->setParent(reply);
    co_return co_await run(reply, std::move(request), std::make_shared<Exchange>());
}

QCoro::Task<Result<DownloadResult, TransportError>> HttpClient::download(
    HttpRequest request, QString targetPath, std::function<void(qint64, qint64)> progress)
{
    using Out = Result<DownloadResult, TransportError>;
    if (request.cancel.isCancelled())
        co_return Out::fail(requestAborted());
    const QString partPath = targetPath + QStringLiteral(".part");
    auto sink = std::make_shared<QFile>(partPath);
    if (!openPrivateFile(*sink, QIODevice::WriteOnly | QIODevice::Truncate))
        co_return Out::fail(TransportError::other(QStringLiteral("FileSystemException: Cannot open file, path = '")
                                                  + partPath + QStringLiteral("' (") + sink->errorString() + u')'));

    auto exchange = std::make_shared<Exchange>();
    exchange->sink = sink.get();
    exchange->progress = std::move(progress);
    QNetworkReply *reply = start(request, nullptr);
    HttpResult result = co_await run(reply, std::move(request), exchange);

    auto discard = [&]() {
        sink->close();
        QFile::remove(partPath);
    };
    // Checked before the result, whose text for this case names no path. The reason is read before
    // discard, because closing the file resets its error.
    if (exchange->sinkFailed) {
        const QString reason = sink->errorString();
        discard();
        co_return Out::fail(TransportError::other(QStringLiteral("FileSystemException: Write failed, path = '")
                                                  + partPath + QStringLiteral("' (") + reason + u')'));
    }
    if (result.isError()) {
        discard();
        co_return Out::fail(result.error());
    }
    DownloadResult done;
    done.statusCode = result.value().statusCode;
    done.headers = result.value().headers;
    done.bytesWritten = exchange->received;
    // A status outside 200 to 299 is still an Ok result: a 404 with a body of 512 bytes gives
    // statusCode 404 and bytesWritten 512, with the part file removed.
    if (!result.value().isSuccess()) {
        discard();
        co_return Out::ok(done);
    }
    // QFile buffers its writes, so a full disk may show only here; the rename must wait until this
    // has succeeded.
    if (!sink->flush()) {
        discard();
        co_return Out::fail(TransportError::other(QStringLiteral("FileSystemException: Write failed, path = '")
                                                  + partPath + u'\''));
    }
    sink->close();
    std::error_code ec;
    // Unlike QFile::rename, this replaces an existing target, and on POSIX systems in one step, so
    // a reader sees either the old file or the complete new one. The error_code form reports
    // failure without throwing.
    std::filesystem::rename(partPath.toStdString(), targetPath.toStdString(), ec);
    if (ec) {
        QFile::remove(partPath);
        co_return Out::fail(TransportError::other(QStringLiteral("FileSystemException: Cannot rename file to '")
                                                  + targetPath + QStringLiteral("' (")
                                                  + QString::fromStdString(ec.message()) + u')'));
    }
    co_return Out::ok(done);
}

// Connects the handlers, starts the limits, waits, then judges the outcome. Code that stops the
// transfer sets its flag before calling abort, because abort can emit finished() before it returns
// and the finished handler tests those flags.
QCoro::Task<HttpResult> HttpClient::run(QNetworkReply *reply, HttpRequest request,
                                        std::shared_ptr<Exchange> exchange)
{
    // Everything below lives on copies and on the exchange; `this` may be gone by the
    // time an answer arrives.
    std::shared_ptr<Scheduler> scheduler = m_scheduler;
    QPointer<QNetworkReply> guard(reply);
    const qint64 cap = request.maxBodyBytes;

    // Asks the request's watcher whether to go on; a refusal cancels the exchange.
    auto keepGoing = [exchange, reply, watch = request.watch]() {
        if (!watch || exchange->cancelled)
            return !exchange->cancelled;
        HttpProgress progress;
        progress.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
        progress.declaredLength = declared.isValid() ? declared.toLongLong() : -1;
        progress.received = exchange->received;
        progress.contentType = reply->rawHeader("Content-Type");
        if (watch(progress))
            return true;
        exchange->cancelled = true;
        reply->abort();
        return false;
    };

    // Restarts the limit on silence; a passed limit ends the exchange as a timeout.
    auto restartIdle = [exchange, scheduler, reply, idle = request.idleTimeout]() {
        // A drain set off by the final abort must not start a limit that nothing would cancel.
        if (idle.count() <= 0 || exchange->phase == Exchange::Phase::ended)
            return;
        exchange->idleLimit.cancel();
        // The timer only marks the timeout and wakes the coroutine, which aborts the reply itself.
        // The phase limits work the same way.
        exchange->idleLimit = scheduler->singleShot(idle, reply, [exchange, idle]() {
            exchange->timedOut = true;
            exchange->timeoutLimit = idle;
            exchange->head.complete();
            exchange->finished.complete();
        });
    };

    // Moves what has arrived to one destination: bodySink if set, else the download's file, else
    // exchange->body. A piece is counted and held against the cap before delivery, and the watcher
    // is asked afterwards, so its received count includes the piece.
    auto drain = [exchange, reply, cap, keepGoing, restartIdle, bodySink = request.bodySink]() {
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        restartIdle();
        exchange->received += chunk.size();
        // With a cap of 100, exactly 100 bytes pass; one more aborts, and the piece that holds it
        // is not delivered. A cap of 0 admits only an empty body.
        if (cap >= 0 && exchange->received > cap) {
            exchange->tooLarge = true;
            reply->abort();
            return;
        }
        if (bodySink) {
            if (!bodySink(chunk)) {
                exchange->cancelled = true;
                reply->abort();
                return;
            }
        } else if (exchange->sink) {
            if (exchange->sink->write(chunk) != chunk.size()) {
                exchange->sinkFailed = true;
                reply->abort();
                return;
            }
        } else {
            exchange->body += chunk;
        }
        keepGoing();
    };

    // The phases and their limits: each phase starts its own limit; the answer's head or
    // its end closes every phase before receiving.
    using Phase = Exchange::Phase;
    auto enter = [exchange, scheduler, reply, limits = std::array<Duration, 3>{request.connectTimeout,
                                                                               request.sendTimeout,
                                                                               request.receiveTimeout}](Phase phase) {
        // Several signals can announce the same phase, and some come late. A repeat or a step back
        // is ignored, so a running limit is not restarted and an upload signal cannot reopen
        // sending once receiving has begun.
        if (phase <= exchange->phase)
            return;
        exchange->phase = phase;
        exchange->phaseLimit.cancel();
        if (phase == Phase::ended) {
            exchange->idleLimit.cancel();
            return;
        }
        // idle is 0, so connecting (1) takes limits[0] and receiving (3) takes limits[2]; ended
        // has returned above.
        const Duration limit = limits[std::size_t(phase) - 1];
        if (limit.count() <= 0)
            return;
        exchange->phaseLimit = scheduler->singleShot(limit, reply, [exchange, limit]() {
            exchange->timedOut = true;
            exchange->timeoutLimit = limit;
            exchange->head.complete();
            exchange->finished.complete();
        });
    };
    const bool hasBody = reply->operation() == QNetworkAccessManager::PostOperation
                         || reply->operation() == QNetworkAccessManager::PutOperation
                         || reply->operation() == QNetworkAccessManager::CustomOperation;
    QObject::connect(reply, &QNetworkReply::requestSent, reply, [enter]() { enter(Phase::receiving); });
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [enter, hasBody, progress = request.uploadProgress](qint64 sent, qint64 total) {
                         // A small body may go out in one step: with sent and total both 200,
                         // sending is entered and at once left for receiving, whose limit replaces
                         // the other.
                         if (sent > 0)
                             enter(Phase::sending);
                         if (hasBody && total > 0 && sent >= total)
                             enter(Phase::receiving);
                         if (progress && total > 0)
                             progress(sent, total);
                     });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply,
                     [exchange, keepGoing, enter, restartIdle, limitCoversBody = request.limitCoversBody]() {
                         enter(Phase::receiving);
                         if (!exchange->headerReceived)
                             restartIdle();
                         exchange->headerReceived = true;
                         // When the limit covers the body the coroutine waits on finished alone,
                         // so head is left until the end.
                         if (!limitCoversBody)
                             exchange->head.complete();
                         keepGoing();
                     });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, drain);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [exchange](qint64 got, qint64 total) {
        if (exchange->progress)
            exchange->progress(got, total);
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [exchange, drain, reply]() {
        // Takes the bytes for which no readyRead came. After a refusal this is skipped, since
        // drain would count and deliver more of a body already given up.
        if (!exchange->tooLarge && !exchange->sinkFailed && !exchange->cancelled && reply->isOpen())
            drain();
        exchange->head.complete();
        exchange->finished.complete();
    });
    // A reply can be deleted before it finishes, for instance with its manager; completing both
    // deferreds keeps the coroutine from waiting forever.
    QObject::connect(reply, &QObject::destroyed, [exchange]() {
        exchange->destroyed = true;
        exchange->head.complete();
        exchange->finished.complete();
    });

    // Cancelling from outside aborts the reply; the exchange then ends as aborted.
    const std::shared_ptr<HttpCancelToken::State> cancelState = request.cancel.m_state;
    auto abortFromOutside = [exchange, guard]() {
        exchange->cancelled = true;
        if (guard)
            guard->abort();
    };
    // Every entry point has already refused a token that was cancelled before the start.
    cancelState->abort = abortFromOutside;
    // Clears the function on every way out of the coroutine, so a token cancelled later only sets
    // its flag.
    struct ForgetAbort {
        std::shared_ptr<HttpCancelToken::State> state;
        ~ForgetAbort() { state->abort = {}; }
    } forgetAbort{cancelState};

    Scheduler::IoToken io = scheduler->beginIo();
    TimerHandle limit;
    if (request.timeout.count() > 0) {
        limit = scheduler->singleShot(request.timeout, reply, [exchange, coversBody = request.limitCoversBody]() {
            // The head may be in while this coroutine has not resumed yet: a limit on the
            // head alone has then been met.
            if (!coversBody && exchange->head.isDone())
                return;
            exchange->timedOut = true;
            exchange->head.complete();
            exchange->finished.complete();
        });
    }

    enter(Phase::connecting);

    // With a limit on the head alone, this wait ends when the head is in; the total limit is then
    // dropped and the second wait covers the body. A timeout completes both deferreds, and the
    // second wait is left out.
    co_await (request.limitCoversBody ? exchange->finished : exchange->head);
    limit.cancel();
    if (!exchange->timedOut)
        co_await exchange->finished; // the phases' limits still watch the rest
    // Stops the phase and idle timers, so neither can mark a timeout while the outcome is being
    // judged.
    enter(Phase::ended);
    if (exchange->timedOut) {
        if (guard) {
            guard->abort();
            guard->deleteLater();
        }
        // A phase or idle limit has recorded its value; the total limit leaves zero, which stands
        // for request.timeout. If an idle limit of 5 s passes under a total of 30 s, 5 s is
        // reported.
        co_return HttpResult::fail(TransportError::timeout(
            exchange->timeoutLimit.count() > 0 ? exchange->timeoutLimit : request.timeout));
    }
    io.release();

    const TransportError aborted = requestAborted();
    // Has to come before the next use of reply, which is a dangling pointer once the object is
    // destroyed.
    if (exchange->destroyed || !guard)
        co_return HttpResult::fail(aborted);
    reply->deleteLater();
    if (exchange->cancelled)
        co_return HttpResult::fail(aborted);

    // An abort made here leaves OperationCanceledError on the reply, so the flags are tested
    // before its error; otherwise an oversized body would be reported as aborted.
    if (exchange->tooLarge)
        co_return HttpResult::fail(TransportError::httpClient(
            QStringLiteral("HttpException: Response body exceeds ") + QString::number(cap) + QStringLiteral(" bytes")));
    if (exchange->sinkFailed)
        co_return HttpResult::fail(TransportError::other(QStringLiteral("FileSystemException: Write failed")));

    // A 404 comes with error code 203, which is 100 or more, and is returned as an answer. A 200
    // whose connection then closes has code 2 and fails in spite of its status.
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // The status decides first; a network-level failure (codes below 100) after the
    // head means the body was cut short, which no status can make whole.
    if (statusAttribute.isValid() && (error == QNetworkReply::NoError || int(error) >= 100)) {
        HttpResponse response;
        response.statusCode = statusAttribute.toInt();
        for (const auto &pair : reply->rawHeaderPairs())
            response.headers.append({pair.first, pair.second});
        response.body = std::move(exchange->body);
        co_return HttpResult::ok(std::move(response));
    }
    co_return HttpResult::fail(transportErrorOf(int(error), request.url.host(), reply->errorString(),
                                                exchange->headerReceived));
}

TransportError transportErrorOf(int networkError, const QString &host, const QString &detail,
                                bool headerReceived)
{
    // A reset is a socket failure whatever the reply's code says; never a TLS one.
    if (detail.contains(QStringLiteral("reset by peer"), Qt::CaseInsensitive)
        && networkError != QNetworkReply::SslHandshakeFailedError)
        return TransportError::connectionReset();
    switch (QNetworkReply::NetworkError(networkError)) {
    case QNetworkReply::HostNotFoundError:
        return TransportError::hostLookupFailed(host);
    case QNetworkReply::ConnectionRefusedError:
        return TransportError::connectionRefused();
    case QNetworkReply::RemoteHostClosedError:
        // The same code has two meanings: after the head the body was cut short, before it no
        // answer came at all.
        return headerReceived
                   ? TransportError::httpClient(QStringLiteral("HttpException: Connection closed while receiving data"))
                   : TransportError::connectionClosedBeforeHeader();
    case QNetworkReply::TimeoutError:
        return TransportError::requestFailed(TransportError::RequestFailure::connectionTimeout,
                                             QStringLiteral("SocketException: Connection timed out"));
    case QNetworkReply::OperationCanceledError:
        // The same error as for a cancelled token, so callers see one kind of abort.
        return requestAborted();
    case QNetworkReply::SslHandshakeFailedError:
        return TransportError::handshake(detail);
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return TransportError::networkUnreachable();
    case QNetworkReply::UnknownNetworkError:
        return TransportError::socket(detail);
    default:
        break;
    }
    // Qt's proxy errors, from 101 ProxyConnectionRefusedError to 199 UnknownProxyError, count as
    // socket failures. Codes left over, such as 301 ProtocolUnknownError, become a general
    // HttpException with the reply's text.
    if (networkError >= 101 && networkError <= 199)
        return TransportError::socket(detail);
    return TransportError::httpClient(QStringLiteral("HttpException: ") + detail);
}

const state::Provider<HttpClient> httpClientProvider{
    QStringLiteral("httpClientProvider"),
    [](state::ProviderContainer &container) {
        // The limits run on the container's scheduler, not on a transfer timeout of Qt.
        return std::make_shared<HttpClient>(container.read(schedulerProvider));
    },
};

} // namespace kelmor
