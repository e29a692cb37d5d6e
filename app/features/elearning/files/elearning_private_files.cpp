// The private files' calls of the Moodle client (FilesApi): the user's context id, the
// private area's files and its information, and moving a draft area into it.

#include "features/elearning/files/files_api.h"

#include "core/async/stale_session_exception.h"
#include "core/config/preferences.h"
#include "core/network/http_client.h"
#include "core/storage/app_storage_paths.h"
#include "features/elearning/client/moodle_draft_upload.h"
#include "features/elearning/client/moodle_values.h"

#include <nlohmann/json.hpp>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kelmor {

namespace {

// Answers FilesApi's calls on a user's Moodle private storage and returns their errors as
// MoodleResult failures. The file list is asked for by the user's context id, so getPrivateFiles
// first awaits getUserContextId, which takes the id from the preferences or learns it from a small
// upload; the information call and the draft move need no id. Both reads hand a good reply to the
// client's recent store under this name and turn to that store when a call fails in a retryable
// way. The client may go away during an await, so these reads test a QPointer before they touch
// m_client again.
const QString kPrivateFiles = QStringLiteral("private_files");
const QString kNoToken = QStringLiteral("Не удалось получить Moodle-токен.");
const QString kNoContextId = QStringLiteral("Moodle не вернул context ID пользователя.");
const QString kNoFileList = QStringLiteral("Moodle не вернул список личных файлов.");
const QString kProbeName = QStringLiteral("empty_context_probe.txt");
// The length of these bytes is what probeFile compares with the file on disk, so a new text of
// another length causes a rewrite, while one of the same length leaves the present file in use.
const QByteArray kProbeBytes = QByteArrayLiteral("probe");
constexpr Duration kProbeTimeLimit = seconds(120);

// The probe file in the application's private temporary directory: a regular file
// holding "probe", written there (through "<name>.part") when it is missing or differs.
Result<QString, ApiFailure> probeFile()
{
    using R = Result<QString, ApiFailure>;
    const storage::StoreResult<QString> directory = getAppTemporaryDirectory();
    if (directory.isError())
        return R::fail(MoodleFailure::fromStoreError(directory.error()).toApiFailure());
    const QString path = QDir(directory.value()).filePath(kProbeName);
    const QFileInfo info(path);
    // isFile() follows a link to its target, hence the separate isSymLink() test: a link is not
    // reused even if it points to a fitting file. Readiness is judged by size, 5 bytes for
    // "probe"; the contents are not read.
    if (info.isFile() && !info.isSymLink() && info.size() == kProbeBytes.size())
        return R::ok(path);
    // QSaveFile writes to a temporary file and puts it under the final name at commit(). The
    // conditions run left to right, so a failed open or a short write, say 3 of 5 bytes, skips
    // commit() and leaves whatever stood at the path as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(kProbeBytes) != kProbeBytes.size() || !file.commit())
        return R::fail(MoodleFailure::plain(QStringLiteral("FileSystemException"),
                                            QStringLiteral("Cannot write the probe file, path = '") + path + u'\'')
                           .toApiFailure());
    return R::ok(path);
}

// The file objects of a list, copied; other elements skipped.
QList<Json> objectsOf(const Json &list)
{
    // Callers check is_array() first, since iterating a JSON object would walk its values instead.
    // Order is kept: an array of an object, a null and an object gives two entries, and an empty
    // array gives an empty list.
    QList<Json> objects;
    for (const Json &element : list) {
        if (element.is_object())
            objects.append(element);
    }
    return objects;
}

} // namespace

FilesApi::FilesApi(ElearningApiClient &client)
    : m_client(client)
{
}

// A stored id is answered at once, without a probe. Otherwise the steps are probe file, upload
// token, upload, reading the id from the reply, storing it. A successful result holds an id on
// both paths, although the type allows an empty one.
QCoro::Task<MoodleResult<std::optional<qint64>>> FilesApi::getUserContextId()
{
    using R = MoodleResult<std::optional<qint64>>;
    const std::shared_ptr<Preferences> preferences = m_client.dependencies().preferences;
    if (const std::optional<qint64> stored = preferences->getInt(moodle_keys::contextId))
        co_return R::ok(stored);

    QPointer<ElearningApiClient> self(&m_client);
    // The id belongs to the session that asks: a probe that ends after a logout stores nothing.
    const ElearningApiClient::OwnerCheck check = m_client.ownerCheck();
    // The HTTP client and the address are taken before the first await, as the preferences were
    // above, so the steps after the token arrives work on locals and do not reach through
    // m_client.
    const std::shared_ptr<HttpClient> http = m_client.dependencies().http;
    const QUrl url = m_client.endpoint(QStringLiteral("/webservice/upload.php"));
    std::optional<qint64> contextId;
    std::optional<ApiFailure> failure;
    try {
        // The probe is prepared before the token is asked for, so a disk failure ends the call
        // early.
        const Result<QString, ApiFailure> probe = probeFile();
        if (probe.isError())
            co_return R::fail(probe.error());
        QCoro::Task<MoodleResult<QString>> tokening = m_client.tokenForUpload(check);
        const MoodleResult<QString> token = co_await std::move(tokening);
        // An API failure is passed on unchanged, so its kind survives. Other token errors become
        // one unauthorized failure with a fixed text.
        if (token.isError()) {
            if (token.error().isApiFailure())
                co_return R::fail(token.error());
            co_return R::fail(ApiFailure(ApiFailureKind::unauthorized, kNoToken));
        }

        HttpRequest request;
        request.url = url;
        request.timeout = kProbeTimeLimit;
        MultipartFile file;
        file.fileName = kProbeName;
        file.filePath = probe.value();
        file.contentType = "text/plain";
        // The lambda holds its own copy of the owner check, so the upload can ask whether the
        // session is still the one that started it.
        QCoro::Task<Result<HttpResponse, ApiFailure>> sending =
            postDraftFile(http, request, token.value().toUtf8(), 0, file, [check]() { check.ensure(); });
        const Result<HttpResponse, ApiFailure> sent = co_await std::move(sending);
        if (sent.isError())
            co_return R::fail(sent.error());
        const std::optional<Json> body = json::parse(sent.value().bodyText());
        if (!body)
            co_return R::fail(MoodleFailure::plain(QStringLiteral("FormatException"),
                                                   QStringLiteral("Unexpected reply of the upload"))
                                  .toApiFailure());
        // The id is read from the first element of an array: [{"contextid": 512}] gives 512. An
        // object such as {"error": "..."}, an empty array or a first element without the key
        // leaves contextId empty, which becomes the contract failure below.
        if (body->is_array() && !body->empty() && body->front().is_object()) {
            if (const auto it = body->front().find("contextid"); it != body->front().end())
                contextId = moodle_values::wholeNumber(*it);
        }
        if (!contextId)
            co_return R::fail(ApiFailure(ApiFailureKind::contract, kNoContextId));
    } catch (const StaleSessionException &) {
        // Rethrown so that the catch-all below does not turn the end of a session into an ordinary
        // API failure.
        throw;
    } catch (...) {
        failure = ApiFailure::fromException(std::current_exception());
    }
    if (failure)
        co_return R::fail(*failure);

    // The owner is checked again because the session may have changed during the upload. No await
    // stands between this check and the start of the write; one added here would reopen that gap.
    check.ensure();
    QCoro::Task<PreferencesWrite> storing = preferences->setInt(moodle_keys::contextId, *contextId);
    const PreferencesWrite stored = co_await std::move(storing);
    // A failed write fails the whole call, even though the id is known by then.
    if (stored.isError())
        co_return R::fail(
            MoodleFailure::plain(QStringLiteral("PreferencesError"), stored.error().message).toApiFailure());
    co_return R::ok(contextId);
}

QCoro::Task<MoodleResult<QList<Json>>> FilesApi::getPrivateFiles()
{
    using R = MoodleResult<QList<Json>>;
    // This object lives only as long as its client, so after an await m_client may refer to a
    // destroyed object. The QPointer sits in the coroutine's frame and can still be tested then.
    QPointer<ElearningApiClient> self(&m_client);
    QCoro::Task<MoodleResult<std::optional<qint64>>> identifying = getUserContextId();
    const MoodleResult<std::optional<qint64>> contextId = co_await std::move(identifying);
    if (contextId.isError())
        co_return R::fail(contextId.error());
    if (!contextId.value())
        co_return R::ok({});
    if (!self)
        throw StaleSessionException::instance();

    // The failure is carried out of the try block because C++ forbids co_await inside a catch
    // handler, and reading the remembered list needs one.
    std::optional<ApiFailure> failure;
    try {
        QCoro::Task<MoodleResult<Json>> asking =
            m_client.postMoodleFunction(QStringLiteral("core_files_get_files"),
                               {{QStringLiteral("contextid"), QString::number(*contextId.value())},
                                {QStringLiteral("component"), QStringLiteral("user")},
                                {QStringLiteral("filearea"), QStringLiteral("private")},
                                {QStringLiteral("itemid"), QStringLiteral("0")},
                                {QStringLiteral("filepath"), QStringLiteral("/")},
                                {QStringLiteral("filename"), QString()}},
                               MoodleCallOptions{});
        // find() on a JSON value that is not an object gives end(), so a reply of the wrong shape
        // takes the same contract failure as one without a "files" array.
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (reply.isError()) {
            failure = reply.error().toApiFailure();
        } else if (const auto files = reply.value().find("files");
                   files == reply.value().end() || !files->is_array()) {
            failure = ApiFailure(ApiFailureKind::contract, kNoFileList);
        } else {
            if (!self)
                throw StaleSessionException::instance();
            // The array is remembered as it came, before objectsOf filters it, so the fallback
            // below filters again. The iterator points into reply, which has to stay alive across
            // this await.
            QCoro::Task<> remembering = m_client.rememberRecent(kPrivateFiles, QStringLiteral("files"), *files, 2);
            co_await std::move(remembering);
            co_return R::ok(objectsOf(*files));
        }
    } catch (...) {
        failure = ApiFailure::fromException(std::current_exception());
    }
    // Only a retryable failure is answered from the remembered list; others are reported even when
    // a list is at hand. If nothing usable was remembered, the first failure is returned.
    if (failure->isRetryable() && self) {
        QCoro::Task<std::optional<Json>> recalling = m_client.recallRecent(kPrivateFiles, QStringLiteral("files"));
        const std::optional<Json> remembered = co_await std::move(recalling);
        if (remembered && remembered->is_array())
            co_return R::ok(objectsOf(*remembered));
    }
    co_return R::fail(*failure);
}

QCoro::Task<MoodleResult<Json>> FilesApi::getPrivateFilesInfo()
{
    using R = MoodleResult<Json>;
    QPointer<ElearningApiClient> self(&m_client);
    std::optional<ApiFailure> failure;
    try {
        QCoro::Task<MoodleResult<Json>> asking =
            m_client.postMoodleFunction(QStringLiteral("core_user_get_private_files_info"), {}, MoodleCallOptions{});
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (reply.isOk()) {
            // The client is tested again before the reply is remembered, since the request was
            // awaited. The name and the "info" key must match those of the recall below.
            if (!self)
                throw StaleSessionException::instance();
            QCoro::Task<> remembering = m_client.rememberRecent(kPrivateFiles, QStringLiteral("info"), reply.value(), 2);
            co_await std::move(remembering);
            co_return reply;
        }
        failure = reply.error().toApiFailure();
    } catch (...) {
        failure = ApiFailure::fromException(std::current_exception());
    }
    if (failure->isRetryable() && self) {
        QCoro::Task<std::optional<Json>> recalling = m_client.recallRecent(kPrivateFiles, QStringLiteral("info"));
        const std::optional<Json> remembered = co_await std::move(recalling);
        // The information is a JSON object, unlike the file list, so a remembered value of another
        // type is passed over and the request's own failure is returned.
        if (remembered && remembered->is_object())
            co_return R::ok(*remembered);
    }
    co_return R::fail(*failure);
}

QCoro::Task<MoodleResult<bool>> FilesApi::addPrivateFile(qint64 draftId)
{
    using R = MoodleResult<bool>;
    try {
        QCoro::Task<MoodleResult<Json>> asking =
            m_client.postMoodleFunction(QStringLiteral("core_user_add_user_private_files"),
                               {{QStringLiteral("draftid"), QString::number(draftId)}}, MoodleCallOptions{});
        const MoodleResult<Json> reply = co_await std::move(asking);
        if (reply.isError())
            co_return R::fail(reply.error().toApiFailure());
        // True means that the call brought no error; the content of the reply is not looked at.
        co_return R::ok(true);
    } catch (...) {
        co_return R::fail(ApiFailure::fromException(std::current_exception()));
    }
}

} // namespace kelmor
