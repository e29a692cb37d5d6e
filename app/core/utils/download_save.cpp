/*
 * Saves a file or a block of bytes into the downloads folder under a cleaned name, without
 * replacing what is there. Both saves work out the destination first, then fill a temporary folder
 * inside the downloads folder on a worker, and finally move the finished file into place with
 * moveFileNoReplace(). The early checks for an existing target only spare work; that move decides.
 * An existing target and a cancelled save are successful results with their own status, while
 * errors are logged and returned as failures.
 */
#include "core/utils/download_save.h"

#include "core/logging/log.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "core/utils/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelmor {

namespace {

// Shared by the whole process and returned by reference, so the setter writes through it. Without
// a value the system's downloads folder is used.
std::optional<QString> &downloadsOverride()
{
    static std::optional<QString> directory;
    return directory;
}

// Something is at the path, be it a file, a folder or a link (even a dangling one).
bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Removes a folder with its contents when it goes out of scope, however the save ends.
class FolderRemoval {
public:
    explicit FolderRemoval(QString path)
        : m_path(std::move(path))
    {
    }
    // A copy would remove the folder while the other owner still uses it.
    FolderRemoval(const FolderRemoval &) = delete;
    FolderRemoval &operator=(const FolderRemoval &) = delete;
    ~FolderRemoval()
    {
        if (!m_path.isEmpty() && !QDir(m_path).removeRecursively())
            qCWarning(lcDownloads) << "temporary folder left behind:" << m_path;
    }

    const QString &path() const { return m_path; }
    // Hands the folder on to another owner.
    QString release() { return std::exchange(m_path, QString()); }

private:
    // Empty when there is nothing to remove: the folder was never created, or release() gave it
    // away.
    QString m_path;
};

// A new temporary folder inside the downloads folder, or an empty path and the reason.
QString createStagingFolder(const QString &downloads, QString *error)
{
    // Being inside the downloads folder keeps the final move on one volume, where it is a plain
    // rename. The X characters are replaced to make the name unique.
    QTemporaryDir dir(QDir(downloads).filePath(QStringLiteral(".kelmor-download-XXXXXX")));
    // The object is gone when this function returns and would take the folder with it; the caller
    // removes the folder instead.
    dir.setAutoRemove(false);
    if (!dir.isValid()) {
        *error = QStringLiteral("cannot create a temporary folder in %1: %2").arg(downloads, dir.errorString());
        return {};
    }
    return dir.path();
}

DownloadSave failure(QString message)
{
    qCWarning(lcDownloads) << message;
    return DownloadSave::fail(DownloadSaveError{std::move(message)});
}

// Moves the staged file to `target` unless something is there already.
DownloadSave placeStagedFile(const QString &staged, const QString &name, const QString &target)
{
    // This check and the move are one step, so a file that turned up after the earlier checks is
    // kept and reported as alreadyExists.
    const NoReplaceMove move = moveFileNoReplace(staged, target);
    switch (move.outcome) {
    case NoReplaceMove::Outcome::moved:
        return DownloadSave::ok(DownloadSaveResult::saved(name, target));
    case NoReplaceMove::Outcome::targetExists:
        return DownloadSave::ok(DownloadSaveResult::alreadyExists(name, target));
    case NoReplaceMove::Outcome::failed:
        break;
    }
    return failure(move.error);
}

// Leaves a partial file behind on failure, since the caller removes the whole staging folder. The
// file is closed on return, before the caller moves it.
QString writeFlushed(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return QStringLiteral("cannot create %1: %2").arg(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush())
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
#ifdef Q_OS_WIN
    const bool synced = ::_commit(file.handle()) == 0;
#else
    const bool synced = ::fsync(file.handle()) == 0;
#endif
    if (!synced)
        return QStringLiteral("cannot flush %1 to disk").arg(path);
    return {};
}

// Runs on a worker: writes the bytes into a staging folder and moves them into place.
DownloadSave writeBytesInto(const QString &downloads, const QString &name, const QString &target,
                            const QByteArray &bytes)
{
    QString error;
    // Destroyed after the return value is built, so the folder outlives the move and then goes,
    // with the staged file still in it if the move did not happen.
    const FolderRemoval staging(createStagingFolder(downloads, &error));
    if (staging.path().isEmpty())
        return failure(error);
    const QString staged = QDir(staging.path()).filePath(name);
    if (error = writeFlushed(staged, bytes); !error.isEmpty())
        return failure(error);
    return placeStagedFile(staged, name, target);
}

// Runs on a worker: a staging folder with a copy of the source in it. The caller owns
// the folder from then on.
struct StagedCopy {
    // Empty together with `file` when `error` is set; the folder has then been removed already.
    QString folder;
    QString file;
    QString error;
};

StagedCopy stageCopy(const QString &downloads, const QString &name, const QString &source)
{
    QString error;
    FolderRemoval staging(createStagingFolder(downloads, &error));
    if (staging.path().isEmpty())
        return {{}, {}, error};
    const QString file = QDir(staging.path()).filePath(name);
    QFile original(source);
    if (!original.copy(file))
        return {{}, {}, QStringLiteral("cannot copy %1: %2").arg(source, original.errorString())};
    // From here the destructor of `staging` has nothing to remove. On the error return above it
    // deletes the folder and whatever was copied.
    return {staging.release(), file, {}};
}

// Where a save puts its file: the downloads folder and the sanitised name in it.
struct Destination {
    QString folder;
    QString name;
    // `folder` and `name` joined: "a:b.txt" gives the name "a_b.txt" and a target ending in
    // "/a_b.txt".
    QString target;
};

// Resolving the folder also creates it when missing, so a mere lookup through
// findExistingDownloadedFile() can do that too.
Result<Destination, DownloadSaveError> destinationOf(const QString &fileName)
{
    const QString name = sanitizeDownloadFileName(fileName);
    const Result<QString, DownloadSaveError> folder = resolveDownloadsDirectory();
    if (!folder)
        return Result<Destination, DownloadSaveError>::fail(folder.error());
    return Result<Destination, DownloadSaveError>::ok({folder.value(), name, QDir(folder.value()).filePath(name)});
}

} // namespace

DownloadSaveResult DownloadSaveResult::saved(QString fileName, std::optional<QString> file)
{
    return {DownloadSaveStatus::saved, std::move(fileName), std::move(file)};
}

DownloadSaveResult DownloadSaveResult::alreadyExists(QString fileName, QString file)
{
    return {DownloadSaveStatus::alreadyExists, std::move(fileName), std::move(file)};
}

DownloadSaveResult DownloadSaveResult::cancelled(QString fileName)
{
    return {DownloadSaveStatus::cancelled, std::move(fileName), std::nullopt};
}

QString DownloadSaveResult::userMessage() const
{
    const QString lead = status == DownloadSaveStatus::alreadyExists
        ? QStringLiteral("Файл с таким именем уже существует")
        : QStringLiteral("Сохранено");
    // Without a known path the bare file name stands in for it.
    return lead + QStringLiteral(": ") + (file ? QDir::toNativeSeparators(*file) : fileName);
}

QString sanitizeDownloadFileName(const QString &name)
{
    QString safe = name;
    for (QChar &c : safe) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == u'\\' || u == u'/' || u == u':' || u == u'*' || u == u'?' || u == u'"' || u == u'<'
            || u == u'>' || u == u'|')
            c = u'_';
    }
    static const QRegularExpression trailingDotsAndBlanks(QStringLiteral("[. ]+$"));
    // Windows drops dots and blanks at the end of a name, so a name that kept them would not match
    // the file on disk.
    safe = safe.trimmed().remove(trailingDotsAndBlanks);
    if (safe.isEmpty() || safe == u"." || safe == u"..")
        return QStringLiteral("download");
    return capFileNameBytes(safe);
}

// Shortens the stem and keeps a short extension, counting UTF-8 bytes and not characters. With
// maxBytes 11, "отчёт.pdf" takes 14 bytes: ".pdf" needs 4, which leaves 7 for the stem. Three
// letters take 6 and a fourth would make 8, so the result is "отч.pdf".
QString capFileNameBytes(const QString &name, qsizetype maxBytes)
{
    if (name.toUtf8().size() <= maxBytes)
        return name;
    // Counts the dot as well. A longer tail after the last dot is treated as part of the stem and
    // cut with it.
    constexpr qsizetype maxExtensionBytes = 16;
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot at position 0, as in ".profile", starts the name and not an extension.
    const qsizetype extensionBytes = dot > 0 ? name.mid(dot).toUtf8().size() : 0;
    // An extension that would leave no room for the stem is kept as part of it.
    const bool hasExtension = dot > 0 && extensionBytes <= maxExtensionBytes && extensionBytes < maxBytes;
    const QString extension = hasExtension ? name.mid(dot) : QString();
    const QString stem = hasExtension ? name.left(dot) : name;
    const qsizetype budget = maxBytes - extension.toUtf8().size();
    qsizetype kept = 0;
    qsizetype bytes = 0;
    while (kept < stem.size()) {
        // A surrogate pair is one character of 4 bytes and is kept or dropped whole; half of one
        // has no valid UTF-8 form.
        const bool pair = stem.at(kept).isHighSurrogate() && kept + 1 < stem.size() && stem.at(kept + 1).isLowSurrogate();
        const qsizetype width = pair ? 2 : 1;
        const qsizetype size = stem.mid(kept, width).toUtf8().size();
        if (bytes + size > budget)
            break;
        bytes += size;
        kept += width;
    }
    static const QRegularExpression trailingDotsAndBlanks(QStringLiteral("[. ]+$"));
    // The cut can expose a blank or a dot: "my file.txt" with maxBytes 7 keeps "my " and becomes
    // "my.txt".
    return stem.left(kept).remove(trailingDotsAndBlanks) + extension;
}

// Read at each resolve, so a save that already has its destination keeps the old folder.
void setDownloadsDirectoryOverride(std::optional<QString> directory) { downloadsOverride() = std::move(directory); }

Result<QString, DownloadSaveError> resolveDownloadsDirectory()
{
    using Resolved = Result<QString, DownloadSaveError>;
    QString directory = downloadsOverride().value_or(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    // The system may name no downloads folder; the application's data folder is used then.
    if (directory.isEmpty()) {
        const storage::StoreResult<QString> documents = getAppDataDirectory();
        if (!documents)
            return Resolved::fail({QStringLiteral("no downloads folder and no documents folder: ")
                                   + documents.error().message});
        return Resolved::ok(documents.value());
    }
    // mkpath() also succeeds when the folder exists already.
    if (!QDir().mkpath(directory) || !QFileInfo(directory).isDir())
        return Resolved::fail({QStringLiteral("cannot create the downloads folder %1").arg(directory)});
    return Resolved::ok(directory);
}

// The arguments are taken by value because the coroutine suspends during the copy, and references
// could dangle by then.
QCoro::Task<DownloadSave> saveFileToDownloads(QString fileName, QString sourcePath, std::function<bool()> stillWanted)
{
    const Result<Destination, DownloadSaveError> destination = destinationOf(fileName);
    if (!destination)
        co_return DownloadSave::fail(destination.error());
    const auto [folder, name, target] = destination.value();
    // An empty function counts as "still wanted". The reference stays valid across the co_await,
    // as the parameter lives in the coroutine frame.
    const auto wanted = [&stillWanted]() { return !stillWanted || stillWanted(); };

    if (!wanted())
        co_return DownloadSave::ok(DownloadSaveResult::cancelled(name));
    if (occupied(target))
        co_return DownloadSave::ok(DownloadSaveResult::alreadyExists(name, target));

    // The lambda carries its own copies, since it runs on another thread.
    QCoro::Task<StagedCopy> copying =
        storage::runOffThread([folder, name, sourcePath]() { return stageCopy(folder, name, sourcePath); });
    const StagedCopy staged = co_await std::move(copying);
    if (!staged.error.isEmpty())
        co_return failure(staged.error);
    // The staging folder goes before the result is handed out.
    const FolderRemoval cleanup(staged.folder);
    // Asked again because the answer may have changed during the copy. The coroutine does not
    // suspend between here and the move. `cleanup` already exists, so a cancelled save removes its
    // staged copy too.
    if (!wanted())
        co_return DownloadSave::ok(DownloadSaveResult::cancelled(name));
    if (occupied(target))
        co_return DownloadSave::ok(DownloadSaveResult::alreadyExists(name, target));
    co_return placeStagedFile(staged.file, name, target);
}

// Has no cancel check, and here the final move runs on the worker as well.
QCoro::Task<DownloadSave> saveBytesToDownloads(QString fileName, QByteArray bytes)
{
    const Result<Destination, DownloadSaveError> destination = destinationOf(fileName);
    if (!destination)
        co_return DownloadSave::fail(destination.error());
    const auto [folder, name, target] = destination.value();
    if (occupied(target))
        co_return DownloadSave::ok(DownloadSaveResult::alreadyExists(name, target));
    QCoro::Task<DownloadSave> writing = storage::runOffThread(
        [folder, name, target, bytes]() { return writeBytesInto(folder, name, target, bytes); });
    const DownloadSave written = co_await std::move(writing);
    co_return written;
}

QCoro::Task<std::optional<QString>> findExistingDownloadedFile(QString fileName)
{
    const Result<Destination, DownloadSaveError> destination = destinationOf(fileName);
    // Stricter than occupied(): a folder or a dangling link at the target gives nothing here,
    // though a save would answer alreadyExists. Only the name is compared, not the contents.
    if (!destination || !QFileInfo(destination.value().target).isFile())
        co_return std::nullopt;
    co_return destination.value().target;
}

} // namespace kelmor
