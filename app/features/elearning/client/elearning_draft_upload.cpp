// The Moodle client's uploads into draft areas: a local file, and a copy of a file that is
// already part of an assignment answer, streamed from the site into the upload.

#include "features/elearning/client/elearning_api_client.h"

#include "core/async/stale_session_exception.h"
#include "core/network/http_client.h"
#include "core/network/trusted_uri_policy.h"
#include "core/storage/app_storage_paths.h"
#include "features/elearning/client/moodle_draft_upload.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace kelmor {

namespace {

// Two routes into a Moodle draft area end in the same pair of steps: postDraftFile sends the
// bytes, then verifyDraftUpload gets the reply together with the expected name and length.
// uploadFileToDraft reads a local file and obtains its token through tokenForUpload, which may
// fetch one. streamAnswerFile gives postDraftFile a stream instead, whose producer
// downloadAnswerFile pulls the bytes from the site, and it needs a token that is already loaded.
// The session's owner is checked again between waits, and a stale session leaves either route as
// an exception, not as a failure value.
const QString kUploadPath = QStringLiteral("/webservice/upload.php");
// Every failure streamAnswerFile returns carries this one text, so the actual cause is not passed
// on to the caller.
const QString kCopyFailed = QStringLiteral("Не удалось перенести остальные файлы. Ответ не изменён.");

HttpRequest uploadRequest(const QUrl &url)
{
    HttpRequest request;
    request.url = url;
    request.connectTimeout = ElearningApiClient::uploadConnectTimeLimit;
    request.sendTimeout = ElearningApiClient::uploadSendTimeLimit;
    request.receiveTimeout = ElearningApiClient::uploadReceiveTimeLimit;
    return request;
}

// A name Moodle stores as it stands: not empty, no folder separator, no control character.
bool isPlainFileName(const QString &name)
{
    if (name.isEmpty())
        return false;
    for (const QChar c : name) {
        // The bound covers codes 0 to 31: a tab (0x09) is refused, a space (0x20) passes.
        if (c == u'/' || c == u'\\' || c.unicode() <= 0x1F)
            return false;
    }
    return true;
}

// What the download of an answer file learned while it streamed.
struct CopyState {
    // Set inside the transfer's callbacks, which report only true or false; streamAnswerFile reads
    // it afterwards and throws the stale session from there.
    bool stale = false;
    int status = 0; // of the answer's head, once it is in
    qint64 count = 0;
};

// Streams the answer file at `source` into `sink`, checking the owner before every piece
// and counting the bytes against `size`; any failure cancels the download.
QCoro::Task<Result<Unit, TransportError>> downloadAnswerFile(std::shared_ptr<HttpClient> http, QUrl source,
                                                             qint64 size, std::function<void()> checkOwner,
                                                             std::shared_ptr<CopyState> state, ByteStream::Sink sink)
{
    using R = Result<Unit, TransportError>;
    // Turns the throwing owner check into a yes or no for the callbacks. A stale session is noted
    // in the state; any other exception just stops the download.
    const auto owned = [checkOwner, state]() {
        try {
            checkOwner();
            return true;
        } catch (const StaleSessionException &) {
            state->stale = true;
        } catch (...) {
        }
        return false;
    };
    HttpRequest request;
    request.url = source;
    request.connectTimeout = ElearningApiClient::uploadConnectTimeLimit;
    request.receiveTimeout = ElearningApiClient::uploadReceiveTimeLimit;
    // Keeps the first non-zero status and lets later reports pass. The status has to be in before
    // the first piece: while it is 0, bodySink drops pieces uncounted and a non-empty file ends up
    // short.
    request.watch = [owned, state](const HttpProgress &progress) {
        if (state->status != 0)
            return true;
        state->status = progress.statusCode;
        return owned();
    };
    request.bodySink = [owned, state, size, sink](const QByteArray &piece) {
        if (state->status != 200)
            return true; // an error page is read and dropped; the status fails the copy
        if (!owned())
            return false;
        // Counted before it is passed on, so the sink never gets a byte beyond the announced size.
        // With size 10 and two pieces of 6, the first goes through and the second makes 12 and
        // cancels.
        state->count += piece.size();
        if (state->count > size)
            return false;
        return sink(piece);
    };
    QCoro::Task<HttpResult> fetching = http->send(request);
    const HttpResult fetched = co_await std::move(fetching);
    if (fetched.isError())
        co_return R::fail(fetched.error());
    // The sink catches only a body that is too long; one that ends early, say 8 bytes of 10, is
    // caught here. An empty file passes with status 200 and a count of 0.
    if (fetched.value().statusCode != 200 || state->count != size)
        co_return R::fail(TransportError::httpClient(QStringLiteral("HttpException: The answer file did not arrive whole")));
    co_return R::ok(Unit{});
}

} // namespace

// Prefers the token already held and fetches one silently only when there is none. The owner is
// checked after each wait, before the token is used, so a token is not handed to an upload begun
// under another session.
QCoro::Task<MoodleResult<QString>> ElearningApiClient::tokenForUpload(OwnerCheck check)
{
    using R = MoodleResult<QString>;
    // Without this wait a saved token that is still loading would look like a missing one and
    // cause a needless fetch.
    QCoro::Task<> loading = waitForStoredToken();
    co_await std::move(loading);
    check.ensure();
    if (m_wsToken)
        co_return R::ok(*m_wsToken);
    QCoro::Task<TokenResult> fetching = fetchWsTokenSilently();
    const TokenResult fetched = co_await std::move(fetching);
    check.ensure();
    // A fetch that failed (offline, refused, a bad reply) says why; no saved login is
    // the plain "no token".
    if (fetched.isError())
        co_return R::fail(fetched.error());
    if (!fetched.value())
        co_return R::fail(MoodleFailure::noToken());
    co_return R::ok(*fetched.value());
}

// Sends one local file into the draft area `itemId` and returns the id that verification yields.
// Problems come back as an ApiFailure; only a stale session is thrown.
QCoro::Task<MoodleResult<qint64>> ElearningApiClient::uploadFileToDraft(QString file, qint64 itemId,
                                                                        std::function<void(qint64, qint64)> onProgress)
{
    using R = MoodleResult<qint64>;
    // All that is needed from the client is taken before the first wait, so the rest of the
    // coroutine touches no member and keeps to the session that started it.
    const OwnerCheck check = ownerCheck();
    const std::shared_ptr<HttpClient> http = m_deps.http;
    const QUrl url = endpoint(kUploadPath);
    const MoodleTransport post = transport();
    QCoro::Task<MoodleResult<QString>> tokening = tokenForUpload(check);
    const MoodleResult<QString> token = co_await std::move(tokening);
    if (token.isError())
        co_return R::fail(token.error());

    std::optional<ApiFailure> failure;
    try {
        // The platform names the file: on Windows "\" separates folders, elsewhere it is a
        // character of the name, and reading it as a separator could send another file.
        const QString path = QDir::fromNativeSeparators(file);
        const QFileInfo info(path);
        // False for a folder as well as for a missing path. The exception is caught below and
        // becomes an ordinary failure.
        if (!info.isFile())
            throw std::runtime_error(QStringLiteral("Файл не найден по пути: %1").arg(path).toStdString());
        MultipartFile part;
        part.fileName = info.fileName();
        part.filePath = path;
        // Measured before sending, because verification needs the length the upload is supposed to
        // have.
        const qint64 length = info.size();
        check.ensure();

        HttpRequest request = uploadRequest(url);
        request.uploadProgress = std::move(onProgress);
        const DraftOwnerCheck checkOwner = [check]() { check.ensure(); };
        QCoro::Task<Result<HttpResponse, ApiFailure>> sending =
            postDraftFile(http, request, token.value().toUtf8(), itemId, part, checkOwner);
        const Result<HttpResponse, ApiFailure> sent = co_await std::move(sending);
        if (sent.isError())
            co_return R::fail(sent.error());

        // The body is wrapped as a JSON string, not parsed here; verifyDraftUpload receives the
        // raw text.
        QCoro::Task<Result<qint64, ApiFailure>> verifying = verifyDraftUpload(
            post, checkOwner, itemId, length, part.fileName, Json(sent.value().body.toStdString()));
        const Result<qint64, ApiFailure> verified = co_await std::move(verifying);
        if (verified.isError())
            co_return R::fail(verified.error());
        co_return R::ok(verified.value());
    } catch (const StaleSessionException &) {
        // Rethrown ahead of the catch-all, which would otherwise turn a stale session into a
        // failure message.
        throw;
    } catch (...) {
        failure = ApiFailure::fromException(std::current_exception());
    }
    co_return R::fail(*failure);
}

QCoro::Task<Result<qint64, ApiFailure>> ElearningApiClient::streamAnswerFile(Json file, qint64 itemId,
                                                                             std::function<void()> checkOwner)
{
    using R = Result<qint64, ApiFailure>;
    const ApiFailure copyFailed(ApiFailureKind::validation, kCopyFailed);

    // Gives end() for a non-object as well as for a missing member, so one comparison covers both.
    const auto member = [&file](const char *name) { return file.is_object() ? file.find(name) : file.end(); };
    const auto name = member("filename");
    const auto address = member("fileurl");
    const std::optional<qint64> size =
        member("filesize") == file.end() ? std::nullopt : moodle_values::wholeNumber(*member("filesize"));
    // The size is required because it is declared as the stream's length before any byte arrives;
    // 0 is allowed. Unlike uploadFileToDraft, no token is fetched here, so a missing one ends the
    // copy.
    if (name == file.end() || !name->is_string() || address == file.end() || !address->is_string() || !size
        || *size < 0 || !m_wsToken)
        co_return R::fail(copyFailed);
    const QString fileName = QString::fromStdString(name->get<std::string>());
    const QString fileUrl = QString::fromStdString(address->get<std::string>());
    const std::optional<QUrl> trusted = m_deps.trustPolicy->trustedMoodleFile(fileUrl);
    // Decided before the token is joined to the address: only a trusted site file under
    // pluginfile.php is downloaded.
    if (!isPlainFileName(fileName) || !trusted || !trusted->path().contains(QStringLiteral("/pluginfile.php/")))
        co_return R::fail(copyFailed);
    const storage::StoreResult<QString> relayDirectory = getAppTemporaryDirectory();
    if (relayDirectory.isError())
        co_return R::fail(copyFailed);

    const std::shared_ptr<HttpClient> http = m_deps.http;
    const MoodleTransport post = transport();
    const QUrl source(getAuthenticatedFileUrl(fileUrl), QUrl::StrictMode);
    const QByteArray token = m_wsToken->toUtf8();
    // Shared by the download's callbacks and this coroutine, which reads it once sending is over.
    auto state = std::make_shared<CopyState>();
    ByteStream stream;
    stream.length = *size;
    stream.relayDirectory = relayDirectory.value();
    // Nothing is downloaded until the producer is called with a sink. It captures copies, so it
    // does not depend on the client.
    stream.produce = [http, source, size = *size, checkOwner, state](ByteStream::Sink sink) {
        return downloadAnswerFile(http, source, size, checkOwner, state, std::move(sink));
    };
    MultipartFile part;
    part.fileName = fileName;
    part.stream = std::move(stream);

    try {
        QCoro::Task<Result<HttpResponse, ApiFailure>> sending =
            postDraftFile(http, uploadRequest(endpoint(kUploadPath)), token, itemId, part, checkOwner);
        const Result<HttpResponse, ApiFailure> sent = co_await std::move(sending);
        // Has to come before the error check: a stale session cancels the download, and the upload
        // would then look like an ordinary failed copy.
        if (state->stale)
            throw StaleSessionException::instance();
        if (sent.isError())
            co_return R::fail(copyFailed);
        QCoro::Task<Result<qint64, ApiFailure>> verifying =
            verifyDraftUpload(post, checkOwner, itemId, *size, fileName, Json(sent.value().body.toStdString()));
        const Result<qint64, ApiFailure> verified = co_await std::move(verifying);
        if (verified.isOk())
            co_return verified;
    } catch (const StaleSessionException &) {
        throw;
    } catch (...) {
    }
    co_return R::fail(copyFailed);
}

} // namespace kelmor
