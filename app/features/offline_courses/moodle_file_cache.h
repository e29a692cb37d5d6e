#pragma once

// Moodle files on this device: the image cache key, the per-owner download cache and the
// check of a saved course file.
//
// Download cache, per owner, in the application's private temporary directory:
//   moodle_downloads_v1/<owner>/<identity>/<file name>
// <identity> is moodleDownloadIdentity(namespace, url); <file name> is the display name
// made safe (sanitizeDownloadFileName). A download streams into "<entry>/.pending-*/content"
// and is renamed into place only once complete. Entries live until the owner's data is
// deleted (or the system clears its temporary files).

#include "core/auth/session_scope.h"
#include "core/network/http_client.h"
#include "features/elearning/client/moodle_failure.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

// The image cache's key of `url`: the URL without its "token" parameter, so that one
// picture keeps one entry however often the token changes. Without other parameters it is
// the text before the first "?"; otherwise the URL with the remaining parameters in their
// order. A URL that does not parse is its own key; one without "token" is itself. The
// scheme and host are always in lower case, so that one picture has one key. Never fails.
QString moodleImageCacheKey(const QString &url);

// The image source for `url` (an address made by getAuthenticatedFileUrl):
// "image://moodle/<moodleImageCacheKey(url) in base64url>". The source carries no token;
// the Moodle image provider adds the client's current one when it fetches the picture.
QUrl moodleCachedImage(const QString &url);

// Fetches one file into `targetPath`, stopping with "HttpException: Request aborted" when
// `cancel` is cancelled.
using MoodleDownloadRoutine = std::function<QCoro::Task<MoodleResult<Unit>>(QString targetPath, HttpCancelToken cancel)>;

// A routine that GETs `url` (an address made by getAuthenticatedFileUrl) with `http`: a
// transport failure keeps its text ("HttpException: Request aborted"), an answer other
// than 2xx is the ApiFailure of its status, and the JSON error Moodle's file script sends
// with status 200 (a missing or unknown token, no access) is the failure it names, never
// the file. `progress` (received, total or -1) follows the
// bytes as they arrive.
MoodleDownloadRoutine moodleHttpDownload(std::shared_ptr<HttpClient> http, QString url,
                                         std::function<void(qint64, qint64)> progress = {});

// The cache entry of a file: the lower-case hex SHA-256 of the compact JSON array
// [namespace, scheme, host, port (443 for https without one), path, then for each of
// "id", "itemid", "file", "filename", "filepath", "revision", "rev", "contextid",
// "filearea", "component" that the query has: [name, [its values in query order]]].
// Every other parameter, the token among them, does not count.
QString moodleDownloadIdentity(const QString &fileNamespace, const QString &url);

// The owner's cached copy of a file, downloaded with `download` when there is no complete
// one (complete: exists, and has exactly `expectedBytes` when given; an expected size
// below 1 only asks for a non-empty file). `url` is the file's address as Moodle gave it
// and only names the entry; `fileNamespace` is what the file belongs to ("private",
// "assignment/<id>", "course/<course>/<module>/<modified>").
//
// The session of `snapshot` is checked before and after every step (StaleSessionException);
// a change of the session while the file streams in cancels the transfer. A download that
// ends short fails with "FileSystemException: Загружена неполная копия файла". Every other
// failure (of the routine, of a directory, of the rename) comes back unchanged. Whatever
// the outcome, the pending directory is gone afterwards and an older copy is only ever
// replaced by a complete one. The whole job is tracked under the owner, so that deleting
// the owner's data waits for it.
QCoro::Task<MoodleResult<QString>> cachedMoodleDownload(MoodleDownloadRoutine download, QString fileName, QString url,
                                                        QString fileNamespace, std::shared_ptr<SessionScope> scope,
                                                        SessionSnapshot snapshot,
                                                        std::optional<qint64> expectedBytes = std::nullopt);

// The file at `path` with every link resolved, when it is a complete file (validOfflinePath
// with `expectedBytes`) lying directly in the saved course's directory
// "moodle_courses_v2/<owner>/courses/<course>" of the application data directory (itself
// resolved); nothing otherwise: a file in a subdirectory, in another course's or another
// owner's directory, or one that reaches elsewhere through a link.
std::optional<QString> ownedOfflineDocument(const std::optional<QString> &path, qint64 expectedBytes,
                                            const SessionSnapshot &snapshot, qint64 courseId);

} // namespace kelmor
