/*
 * Keeps one account's course files as plain files in one flat directory and checks a stored name
 * against the disk before giving out its path. download() lets the caller's writer fill a ".part"
 * file, has validNow() check it and then moves it to its final name; valid() and deleteNamed() put
 * names through the same check. deletePaths() does no such check and relies on paths listed by
 * regularFiles(). The class holds no state: directory, names and clock arrive as arguments, and
 * the lambdas handed to the worker capture them by value. root() has to come first, as it creates
 * the directory.
 */
#include "teacher_app/data/teacher_offline_files.h"

#include "core/storage/app_storage_paths.h"
#include "core/storage/off_thread.h"
#include "core/utils/atomic_file.h"
#include "core/utils/file_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <filesystem>

namespace kelmor::teacher {

namespace {

namespace fs = std::filesystem;

// Whether `path` lies strictly inside `directory` (both absolute and clean).
bool inside(const QString &path, const QString &directory)
{
    // The slash at the end keeps a sibling out: without it "/a/files2/x" would count as lying
    // inside "/a/files".
    const QString base = directory.endsWith(u'/') ? directory : directory + u'/';
    return path.startsWith(base) && path.size() > base.size();
}

QString fromFs(const fs::path &path)
{
#ifdef Q_OS_WIN
    // inside() compares with "/", so native backslashes have to be turned round first.
    return QDir::fromNativeSeparators(QString::fromStdWString(path.wstring()));
#else
    return QString::fromLocal8Bit(path.string().c_str());
#endif
}

} // namespace

QCoro::Task<TeacherResult<QString>> TeacherOfflineFiles::root(std::vector<qint64> personIds, qint64 moodleId)
{
    using R = TeacherResult<QString>;
    // Sorting as numbers gives the same persons the same directory whatever order they come in:
    // {12, 5} with Moodle id 7 becomes "5_12_moodle_7".
    std::sort(personIds.begin(), personIds.end());
    QStringList ids;
    for (const qint64 id : personIds)
        ids.append(QString::number(id));
    const QString name = ids.join(u'_') + QStringLiteral("_moodle_") + QString::number(moodleId);
    QCoro::Task<R> making = storage::runOffThread([name]() {
        const storage::StoreResult<QString> support = getAppSupportDirectory();
        if (support.isError())
            return R::fail(TeacherFailure::state(QStringLiteral("Не удалось открыть папку офлайн-файлов.")));
        const QString directory = joinPath(joinPath(support.value(), QStringLiteral("teacher_offline_files")), name);
        // mkpath() also succeeds when the directory is already there, so repeated calls are fine.
        if (!QDir().mkpath(directory))
            return R::fail(TeacherFailure::state(QStringLiteral("Не удалось открыть папку офлайн-файлов.")));
        return R::ok(directory);
    });
    co_return co_await std::move(making);
}

QString TeacherOfflineFiles::identity(qint64 courseId, qint64 moduleId, const TeacherCourseFile &file)
{
    // Time and size are part of the key, so a file changed on the server gets a new key and its
    // older copy is no longer found under it.
    return QString::number(courseId) + u':' + QString::number(moduleId) + u':' + file.fileurl + u':'
           + QString::number(file.timemodified) + u':' + QString::number(file.filesize);
}

QString TeacherOfflineFiles::indexKey(qint64 courseId, qint64 moduleId, const TeacherCourseFile &file,
                                      const std::optional<QString> &scope)
{
    const QString id = identity(courseId, moduleId, file);
    return scope ? *scope + u':' + id : id;
}

// Runs on the calling thread; valid() is the form that moves it to a worker. The checks go from
// the text of the name to the disk, and the first one that fails ends the call with nothing.
std::optional<QString> TeacherOfflineFiles::validNow(const QString &directory, const QString &name, qint64 expectedSize)
{
    // 1. A plain base name.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') || name.contains(u'\\'))
        return std::nullopt;
    // 2. Inside the directory's absolute path.
    const QString absoluteDirectory = QDir::cleanPath(QFileInfo(directory).absoluteFilePath());
    const QString path = QDir::cleanPath(absoluteDirectory + u'/' + name);
    if (!inside(path, absoluteDirectory))
        return std::nullopt;
    // 3. A regular file when links are not followed.
    std::error_code error;
    // symlink_status() looks at the entry itself, so a link to a regular file is refused here. A
    // missing file stops here as well.
    const fs::file_status status = fs::symlink_status(nativeFsPath(path), error);
    if (error || status.type() != fs::file_type::regular)
        return std::nullopt;
    // 4. Inside the directory once every link is resolved.
    const fs::path resolvedFile = fs::canonical(nativeFsPath(path), error);
    if (error)
        return std::nullopt;
    // Both sides are resolved before they are compared; an account directory that is itself
    // reached through a link would otherwise seem not to contain its own files.
    const fs::path resolvedDirectory = fs::canonical(nativeFsPath(absoluteDirectory), error);
    if (error || !inside(fromFs(resolvedFile), fromFs(resolvedDirectory)))
        return std::nullopt;
    // 5. Its size.
    const std::uintmax_t size = fs::file_size(resolvedFile, error);
    // An expected size of 0 means the size is unknown and accepts any file that is not empty. With
    // 2048 expected, a file cut off at 2047 bytes is refused.
    if (error || size < 1 || (expectedSize != 0 && size != std::uintmax_t(expectedSize)))
        return std::nullopt;
    // The path handed back is the one built from `directory`, not the resolved one.
    return path;
}

QCoro::Task<std::optional<QString>> TeacherOfflineFiles::valid(QString directory, QString name, qint64 expectedSize)
{
    QCoro::Task<std::optional<QString>> checking =
        storage::runOffThread([directory, name, expectedSize]() { return validNow(directory, name, expectedSize); });
    co_return co_await std::move(checking);
}

QCoro::Task<TeacherResult<QString>> TeacherOfflineFiles::download(QString directory, qint64 courseId, qint64 moduleId,
                                                                 TeacherCourseFile file, Write write,
                                                                 std::shared_ptr<const Clock> clock)
{
    using R = TeacherResult<QString>;
    // One stamp serves both the ".part" name and the first candidate for the final name.
    const qint64 stamp = clock->now().microsecondsSinceEpoch();
    const QString name = buildOfflineFileName(0, file.filename, moduleId, courseId, stamp);
    const QString part = joinPath(directory, name + QStringLiteral(".part"));
    const auto discard = [part]() {
        return storage::runOffThread([part]() {
            std::error_code ignored;
            fs::remove(nativeFsPath(part), ignored);
            return true;
        });
    };

    // The writer gets only the ".part" path, so a broken download never appears under a final
    // name.
    QCoro::Task<TeacherResult<std::monostate>> writing = write(part);
    const TeacherResult<std::monostate> written = co_await std::move(writing);
    if (written.isError()) {
        QCoro::Task<bool> removing = discard();
        co_await std::move(removing);
        co_return R::fail(written.error());
    }
    // The stored name never replaces another stored file: files of one activity often share
    // a name (every book chapter is "index.html") and the clock may read the same twice.
    QCoro::Task<R> moving = storage::runOffThread([directory, name, part, file, moduleId, courseId, stamp]() {
        // The finished ".part" file goes through the full check, so an empty download fails even
        // when the server gave no size.
        if (!validNow(directory, name + QStringLiteral(".part"), file.filesize))
            return R::fail(TeacherFailure::state(QStringLiteral("Не удалось проверить файл.")));
        QString target = joinPath(directory, name);
        // Each taken name moves the stamp on by one: if 1000 is taken, 1001 is tried, then 1002.
        // Looking at the entry without following links makes a dangling link count as taken, and a
        // status that cannot be read ends the search instead of repeating it.
        for (qint64 next = stamp + 1;; ++next) {
            std::error_code ignored;
            if (!fs::exists(fs::symlink_status(nativeFsPath(target), ignored)))
                break;
            target = joinPath(directory, buildOfflineFileName(0, file.filename, moduleId, courseId, next));
        }
        // An empty text from replaceFile() is taken as success.
        if (!replaceFile(part, target).isEmpty())
            return R::fail(TeacherFailure::state(QStringLiteral("Не удалось сохранить файл.")));
        return R::ok(target);
    });
    R moved = co_await std::move(moving);
    // Covers a failed check as well as a failed move; in both cases the ".part" file may still be
    // there.
    if (moved.isError()) {
        QCoro::Task<bool> removing = discard();
        co_await std::move(removing);
    }
    co_return moved;
}

QCoro::Task<TeacherResult<QStringList>> TeacherOfflineFiles::regularFiles(QString directory)
{
    using R = TeacherResult<QStringList>;
    QCoro::Task<R> listing = storage::runOffThread([directory]() {
        QStringList files;
        std::error_code error;
        // A directory that cannot be opened is a failure, not an empty list, so the caller does
        // not mistake it for an empty store.
        fs::directory_iterator it(nativeFsPath(directory), error);
        if (error)
            return R::fail(TeacherFailure::state(QStringLiteral("Не удалось прочитать папку офлайн-файлов.")));
        for (const fs::directory_iterator end; it != end; it.increment(error)) {
            if (error)
                return R::fail(TeacherFailure::state(QStringLiteral("Не удалось прочитать папку офлайн-файлов.")));
            std::error_code statusError;
            // An entry whose status cannot be read is passed over. ".part" files left behind are
            // listed like any other regular file.
            if (it->symlink_status(statusError).type() == fs::file_type::regular && !statusError)
                files.append(joinPath(directory, fromFs(it->path().filename())));
        }
        return R::ok(files);
    });
    co_return co_await std::move(listing);
}

QCoro::Task<TeacherResult<std::monostate>> TeacherOfflineFiles::deleteNamed(QString directory, QStringList names)
{
    using R = TeacherResult<std::monostate>;
    // Several index keys may name the same file, which needs deleting once.
    names.removeDuplicates();
    QCoro::Task<R> deleting = storage::runOffThread([directory, names]() {
        for (const QString &name : names) {
            // Size 0 switches off the size comparison, because only the name is known here. A name
            // whose file is already gone is skipped, so a repeated call succeeds.
            const std::optional<QString> path = validNow(directory, name, 0);
            if (!path)
                continue;
            std::error_code error;
            fs::remove(nativeFsPath(*path), error);
            if (error)
                return R::fail(TeacherFailure::state(QStringLiteral("Не удалось удалить сохранённый файл.")));
        }
        return R::ok(std::monostate{});
    });
    co_return co_await std::move(deleting);
}

QCoro::Task<TeacherResult<std::monostate>> TeacherOfflineFiles::deletePaths(QStringList paths)
{
    using R = TeacherResult<std::monostate>;
    QCoro::Task<R> deleting = storage::runOffThread([paths]() {
        for (const QString &path : paths) {
            std::error_code error;
            // remove() reports no error for a path that no longer exists, so a file that vanished
            // meanwhile counts as deleted.
            fs::remove(nativeFsPath(path), error);
            if (error)
                return R::fail(TeacherFailure::state(QStringLiteral("Не удалось удалить сохранённый файл.")));
        }
        return R::ok(std::monostate{});
    });
    co_return co_await std::move(deleting);
}

bool TeacherOfflineFiles::canOpen(const QString &fileName)
{
    static const QSet<QString> allowed{
        QStringLiteral("pdf"), QStringLiteral("doc"), QStringLiteral("docx"), QStringLiteral("xls"),
        QStringLiteral("xlsx"), QStringLiteral("ppt"), QStringLiteral("pptx"), QStringLiteral("jpg"),
        QStringLiteral("jpeg"), QStringLiteral("png"), QStringLiteral("gif"), QStringLiteral("webp"),
        QStringLiteral("txt"), QStringLiteral("csv"), QStringLiteral("rtf"), QStringLiteral("odt"),
        QStringLiteral("ods"), QStringLiteral("odp")};
    // Taking the part after the last separator of either kind keeps a dot in a folder name from
    // passing as an extension. With no separator both searches give -1, and the whole name is
    // used.
    const QString base = fileName.mid(std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\')) + 1);
    const qsizetype dot = base.lastIndexOf(u'.');
    // A leading dot starts a hidden name, not an extension: ".pdf" is refused, while "Report.PDF"
    // passes through the lower-casing below.
    if (dot <= 0)
        return false;
    return allowed.contains(base.mid(dot + 1).toLower());
}

} // namespace kelmor::teacher
