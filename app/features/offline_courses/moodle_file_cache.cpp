/*
 * Fetches Moodle files into a cache directory of the session's owner and derives the keys that
 * name files and pictures. cachedMoodleDownload hands the job to the operation lock; the job
 * returns a complete cached copy if there is one, otherwise it runs the given download routine
 * into a temporary directory, checks the result and moves it into place. The session snapshot is
 * checked again around these steps, because the session can change during a wait. Separately,
 * ownedOfflineDocument accepts a saved document only if it lies directly in its course's
 * directory.
 */
#include "features/offline_courses/moodle_file_cache.h"

#include "core/async/stale_session_exception.h"
#include "core/json/json.h"
#include "core/storage/app_storage_paths.h"
#include "core/utils/atomic_file.h"
#include "core/utils/download_save.h"
#include "features/elearning/client/elearning_api_client.h"
#include "features/offline_courses/offline_course_operation_lock.h"
#include "features/offline_courses/offline_file_policy.h"
#include "core/utils/private_files.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <utility>
#include <vector>

namespace kelmor {

namespace {

const QString kIncompleteCopy = QStringLiteral("Загружена неполная копия файла");

// The parameters that tell one Moodle file from another, in identity order.
const QStringList &identityParameters()
{
    // Names and order both feed the hash in moodleDownloadIdentity. Changing either gives files
    // that carry these parameters new identities, so their existing cache entries are no longer
    // found.
    static const QStringList names{QStringLiteral("id"),        QStringLiteral("itemid"),    QStringLiteral("file"),
                                   QStringLiteral("filename"),  QStringLiteral("filepath"),  QStringLiteral("revision"),
                                   QStringLiteral("rev"),       QStringLiteral("contextid"), QStringLiteral("filearea"),
                                   QStringLiteral("component")};
    return names;
}

// One query component decoded as a form does: "+" is a blank, then the percent escapes.
QString decodeComponent(QString component)
{
    // The blanks must come first: "a%2Bb+c" becomes "a+b c". Decoding the percent escapes first
    // would turn the escaped plus into a blank as well.
    component.replace(u'+', u' ');
    return QUrl::fromPercentEncoding(component.toUtf8());
}

// The query's parameters as written, in order: the raw part and its decoded name and value.
struct QueryPart {
    QString raw;
    QString name;
    QString value;
};

std::vector<QueryPart> queryParts(const QUrl &url)
{
    std::vector<QueryPart> parts;
    if (!url.hasQuery())
        return parts;
    // The fully encoded form keeps an ampersand inside a value as %26, so splitting on "&" cuts
    // only between parameters.
    for (const QString &part : url.query(QUrl::FullyEncoded).split(u'&', Qt::SkipEmptyParts)) {
        // Only the first "=" separates: "file=a=b" has the value "a=b". A part without one is a
        // name with an empty value.
        const qsizetype equals = part.indexOf(u'=');
        const QString name = equals < 0 ? part : part.left(equals);
        const QString value = equals < 0 ? QString() : part.mid(equals + 1);
        parts.push_back(QueryPart{part, decodeComponent(name), decodeComponent(value)});
    }
    return parts;
}

MoodleFailure fileSystemFailure(QString message)
{
    return MoodleFailure::plain(QStringLiteral("FileSystemException"), std::move(message));
}

// A transport failure with its own text ("HttpException: Request aborted").
MoodleFailure transportFailure(const TransportError &error)
{
    // Splits at the first ": " into type and message. A text without that separator, or starting
    // with it, is kept whole under the type HttpException.
    const qsizetype colon = error.text.indexOf(QStringLiteral(": "));
    if (colon > 0)
        return MoodleFailure::plain(error.text.left(colon), error.text.mid(colon + 2));
    return MoodleFailure::plain(QStringLiteral("HttpException"), error.text);
}

bool isCompleteCopy(const QString &path, std::optional<qint64> expectedBytes)
{
    // Without an expected size, existence is the whole test, so even an empty file counts as
    // complete.
    if (!expectedBytes)
        return QFileInfo(path).isFile();
    return isOfflineFileValid(path, *expectedBytes);
}

// Moodle's file script answers a request it refuses (no token, a token it no longer knows,
// no access) with its JSON error and status 200: that body is never the file. A JSON file
// of the site is told apart by the error's own members.
std::optional<ApiFailure> moodleFileScriptError(const DownloadResult &download, const QString &path)
{
    constexpr qint64 kLongestError = 64 * 1024;
    QByteArray type;
    for (const auto &[name, value] : download.headers) {
        if (name.compare("Content-Type", Qt::CaseInsensitive) == 0)
            type = value.trimmed().toLower();
    }
    // The prefix test also admits a type followed by a charset. A body over 64 KiB is taken to be
    // the file itself and is not parsed.
    if (!type.startsWith("application/json") || download.bytesWritten > kLongestError)
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const std::optional<Json> reply = json::parse(file.read(kLongestError + 1));
    // Both members are required, so a JSON document that merely has an "error" key is kept as a
    // file.
    if (!reply || !reply->is_object() || !reply->contains("error") || !reply->contains("errorcode"))
        return std::nullopt;
    return ElearningApiClient::moodleFailure(*reply);
}

QCoro::Task<MoodleResult<Unit>> downloadInto(std::shared_ptr<HttpClient> http, QString url, QString targetPath,
                                             HttpCancelToken cancel, std::function<void(qint64, qint64)> progress)
{
    using R = MoodleResult<Unit>;
    HttpRequest request;
    request.url = QUrl(url, QUrl::StrictMode);
    request.cancel = std::move(cancel);
    // The limit covers the wait for the answer's head; a large file then takes its time.
    request.timeout = seconds(30);
    request.limitCoversBody = false;
    QCoro::Task<Result<DownloadResult, TransportError>> downloading = http->download(request, targetPath, std::move(progress));
    const Result<DownloadResult, TransportError> downloaded = co_await std::move(downloading);
    if (downloaded.isError())
        co_return R::fail(transportFailure(downloaded.error()));
    const int status = downloaded.value().statusCode;
    // The status is judged before the body: outside 200 to 299 the code alone makes the failure,
    // and only a success answer is searched for Moodle's JSON error.
    if (status < 200 || status > 299)
        co_return R::fail(ApiFailure::fromStatusCode(status));
    if (std::optional<ApiFailure> refused = moodleFileScriptError(downloaded.value(), targetPath))
        co_return R::fail(std::move(*refused));
    co_return R::ok({});
}

QCoro::Task<MoodleResult<QString>> downloadIntoCache(MoodleDownloadRoutine download, QString fileName, QString url,
                                                     QString fileNamespace, std::shared_ptr<SessionScope> scope,
                                                     SessionSnapshot snapshot, std::optional<qint64> expectedBytes)
{
    using R = MoodleResult<QString>;
    const QString identity = moodleDownloadIdentity(fileNamespace, url);
    const storage::StoreResult<QString> ownerDirectory = getOwnerDownloadCacheDirectory(snapshot.owner());
    if (!ownerDirectory)
        co_return R::fail(MoodleFailure::fromStoreError(ownerDirectory.error()));
    scope->ensureCurrent(snapshot);
    const QString entry = ownerDirectory.value() + u'/' + identity;
    // The file name is not part of the identity. One address requested under two names shares the
    // entry directory but has two files in it.
    const QString cached = entry + u'/' + sanitizeDownloadFileName(fileName);

    // A hit ends the job without calling the download routine. With a known size, a copy that
    // fails the check falls through and is fetched anew.
    if (isCompleteCopy(cached, expectedBytes)) {
        scope->ensureCurrent(snapshot);
        co_return R::ok(cached);
    }

    scope->ensureCurrent(snapshot);
    if (!makePrivatePath(entry))
        co_return R::fail(fileSystemFailure(QStringLiteral("Creation failed, path = '") + entry + u'\''));
    // Removed with everything in it when the job ends, however it ends.
    const QTemporaryDir pending(entry + QStringLiteral("/.pending-XXXXXX"));
    if (!pending.isValid())
        co_return R::fail(fileSystemFailure(QStringLiteral("Creation failed (") + pending.errorString()
                                            + QStringLiteral("), path = '") + entry + u'\''));
    // The body arrives below the entry directory, so a partial transfer never sits under the
    // cached name and the final move stays on one volume.
    const QString content = pending.filePath(QStringLiteral("content"));

    // A session that ends while the file streams in stops the transfer.
    HttpCancelToken cancel;
    // Serves as the context object of the connection: when the coroutine ends, its destruction
    // disconnects the lambda, which holds `watched` as a raw pointer. The scope parameter keeps
    // that object alive until then.
    const QObject subscription;
    SessionScope *watched = scope.get();
    QObject::connect(watched, &SessionScope::changed, &subscription, [watched, snapshot, cancel]() mutable {
        if (!watched->isCurrent(snapshot))
            cancel.cancel();
    });

    // A change made before the connection existed raised no signal for it, hence one more check
    // before the transfer starts.
    scope->ensureCurrent(snapshot);
    QCoro::Task<MoodleResult<Unit>> downloading = download(content, cancel);
    const MoodleResult<Unit> downloaded = co_await std::move(downloading);
    if (downloaded.isError())
        co_return R::fail(downloaded.error());
    // The session may have changed during the wait, so it is checked before anything reaches the
    // cached path.
    scope->ensureCurrent(snapshot);
    // On a mismatch the body goes away with `pending`, and whatever was at the cached path stays
    // untouched.
    if (!isCompleteCopy(content, expectedBytes))
        co_return R::fail(fileSystemFailure(kIncompleteCopy));
    scope->ensureCurrent(snapshot);
    // An empty string means success; any other text is the failure message.
    const QString moved = replaceFile(content, cached);
    if (!moved.isEmpty())
        co_return R::fail(fileSystemFailure(moved));
    co_return R::ok(cached);
}

} // namespace

namespace {
// `url` with its scheme and host in lower case (as a rebuilt QUrl writes them), the rest as
// it stands: one picture has one key whatever the case its address was written in.
QString withLowerCaseHost(const QString &url)
{
    const qsizetype schemeEnd = url.indexOf(QStringLiteral("://"));
    if (schemeEnd < 0)
        return url;
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < url.size() && url[authorityEnd] != u'/' && url[authorityEnd] != u'?' && url[authorityEnd] != u'#')
        ++authorityEnd;
    const qsizetype at = url.lastIndexOf(u'@', authorityEnd - 1);
    const qsizetype hostStart = at >= authorityStart ? at + 1 : authorityStart;
    return url.left(schemeEnd).toLower() + url.mid(schemeEnd, hostStart - schemeEnd)
        + url.mid(hostStart, authorityEnd - hostStart).toLower() + url.mid(authorityEnd);
}
} // namespace

QString moodleImageCacheKey(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (url.isEmpty() || !parsed.isValid())
        return url;
    QStringList kept;
    bool hadToken = false;
    for (const QueryPart &part : queryParts(parsed)) {
        // The decoded name is compared but the raw part is kept, so the remaining parameters
        // retain their original escapes and order.
        if (part.name == u"token")
            hadToken = true;
        else
            kept.append(part.raw);
    }
    if (!hadToken)
        return withLowerCaseHost(url);
    // Cuts at the question mark when the token was the only parameter, so no bare "?" remains to
    // make a second key.
    if (kept.isEmpty())
        return withLowerCaseHost(url.left(url.indexOf(u'?')));
    QUrl rebuilt(parsed);
    rebuilt.setQuery(kept.join(u'&'), QUrl::StrictMode);
    return rebuilt.toString(QUrl::FullyEncoded);
}

QUrl moodleCachedImage(const QString &url)
{
    // The URL alphabet has no "/" or "+", and the padding is omitted, so the whole key forms one
    // path segment that needs no escaping.
    const QByteArray key = moodleImageCacheKey(url).toUtf8().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QUrl(QStringLiteral("image://moodle/") + QString::fromLatin1(key));
}

MoodleDownloadRoutine moodleHttpDownload(std::shared_ptr<HttpClient> http, QString url,
                                         std::function<void(qint64, qint64)> progress)
{
    // The closure passes copies of its captures, so it can be run more than once and each
    // downloadInto coroutine owns its arguments even after the closure is gone.
    return [http = std::move(http), url = std::move(url), progress = std::move(progress)](QString targetPath,
                                                                                        HttpCancelToken cancel) {
        return downloadInto(http, url, std::move(targetPath), std::move(cancel), progress);
    };
}

// Two addresses that differ only in unlisted parameters, such as the token, or in the order of
// differently named ones share an identity, and so a cache entry.
QString moodleDownloadIdentity(const QString &fileNamespace, const QString &url)
{
    const QUrl parsed(url);
    const QString scheme = parsed.scheme().toLower();
    const int defaultPort = scheme == u"https" ? 443 : scheme == u"http" ? 80 : 0;
    // A JSON array keeps the boundaries between fields, which plain concatenation would lose.
    // Scheme and host are lowered, while the path keeps its case.
    Json identity = Json::array({json::toStd(fileNamespace), json::toStd(scheme), json::toStd(parsed.host().toLower()),
                                 parsed.port(defaultPort), json::toStd(parsed.path(QUrl::FullyEncoded))});
    const std::vector<QueryPart> parts = queryParts(parsed);
    // Walking the fixed list rather than the query removes the effect of its order:
    // "?token=T&id=7&rev=2" and "?rev=2&id=7" both add ["id",["7"]] and ["rev",["2"]]. Repeated
    // values of one name keep their order.
    for (const QString &name : identityParameters()) {
        Json values = Json::array();
        for (const QueryPart &part : parts) {
            if (part.name == name)
                values.push_back(json::toStd(part.value));
        }
        // An absent parameter adds nothing, whereas one present with an empty value adds [""], so
        // the two differ in the hash.
        if (!values.empty())
            identity.push_back(Json::array({json::toStd(name), std::move(values)}));
    }
    // The hex digest is 64 characters from 0-9 and a-f, usable as a directory name whatever the
    // address contained.
    return QString::fromLatin1(QCryptographicHash::hash(json::dump(identity), QCryptographicHash::Sha256).toHex());
}

QCoro::Task<MoodleResult<QString>> cachedMoodleDownload(MoodleDownloadRoutine download, QString fileName, QString url,
                                                        QString fileNamespace, std::shared_ptr<SessionScope> scope,
                                                        SessionSnapshot snapshot, std::optional<qint64> expectedBytes)
{
    scope->ensureCurrent(snapshot);
    const OwnerId owner = snapshot.owner();
    // The scope is copied here, not moved, so this coroutine and the job each hold it.
    QCoro::Task<MoodleResult<QString>> job = downloadIntoCache(std::move(download), std::move(fileName), std::move(url),
                                                               std::move(fileNamespace), scope, snapshot, expectedBytes);
    QCoro::Task<MoodleResult<QString>> tracked = OfflineCourseOperationLock::track(owner, std::move(job));
    co_return co_await std::move(tracked);
}

std::optional<QString> ownedOfflineDocument(const std::optional<QString> &path, qint64 expectedBytes,
                                            const SessionSnapshot &snapshot, qint64 courseId)
{
    const std::optional<QString> valid = validOfflinePath(path, expectedBytes);
    if (!valid)
        return std::nullopt;
    const storage::StoreResult<QString> appData = getAppDataDirectory();
    if (!appData)
        return std::nullopt;
    // Canonical paths resolve links and ".." on both sides, so a link in the course directory that
    // points elsewhere is judged by its target. canonicalFilePath returns an empty string for a
    // path that does not exist, which is rejected below.
    const QString root = QFileInfo(appData.value()).canonicalFilePath();
    const QString file = QFileInfo(*valid).canonicalFilePath();
    if (root.isEmpty() || file.isEmpty())
        return std::nullopt;
    const QString courseDirectory = QDir::cleanPath(root + QStringLiteral("/moodle_courses_v2/") + snapshot.owner().toString()
                                                    + QStringLiteral("/courses/") + QString::number(courseId));
    const QString directory = QDir::cleanPath(QFileInfo(file).absolutePath());
#ifdef Q_OS_WIN
    const Qt::CaseSensitivity rule = Qt::CaseInsensitive;
#else
    const Qt::CaseSensitivity rule = Qt::CaseSensitive;
#endif
    // The parent directory must be equal, not merely a prefix. For course 12, "courses/12/a.pdf"
    // passes, while "courses/12/sub/a.pdf" and "courses/123/a.pdf" do not.
    if (directory.compare(courseDirectory, rule) != 0)
        return std::nullopt;
    // Callers get the canonical path that was checked, not the one they passed in.
    return file;
}

} // namespace kelmor
