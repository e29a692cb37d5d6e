/*
 * Works out where the application keeps its files and, for the folders it creates, makes them
 * private to the user. Each getter starts from one of three roots, taken from an override shared
 * by the process under a mutex or else from the platform, and appends fixed folder names and
 * numeric ids. Ordinary folders go through channelDirectory; the temporary root goes through
 * channelPrivateDirectory, which inspects every level below the user's own folder. Paths are not
 * cached, so a changed override takes effect on the next call. Failures come back as a
 * StoreResult, and the nested getters pass a parent's failure on unchanged.
 */
#include "core/storage/app_storage_paths.h"
#include "core/utils/private_files.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kelmor {

using storage::StoreError;
using storage::StoreResult;

namespace {

QMutex &rootsMutex()
{
    // A function-local static is built on first use and its initialisation is thread-safe, so the
    // lock works even when called during another file's static initialisation.
    static QMutex mutex;
    return mutex;
}

std::optional<AppDirectoryRoots> &overriddenRoots()
{
    // Hands out a reference to shared state, so callers must hold rootsMutex() for as long as they
    // use it.
    static std::optional<AppDirectoryRoots> roots;
    return roots;
}

AppDirectoryRoots platformRoots()
{
    AppDirectoryRoots roots;
#ifdef Q_OS_WIN
    roots.appData = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    roots.temporaryBase = QDir::tempPath();
    roots.temporary = roots.temporaryBase + QStringLiteral("/Kelmor");
#else
    roots.appData = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // The cache location normally lies below this base, so the folders between the two are the
    // ones channelPrivateDirectory walks and checks.
    roots.temporaryBase = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    roots.temporary = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/tmp");
#endif
    roots.support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return roots;
}

StoreResult<QString> channelDirectory(const QString &directory)
{
    // QStandardPaths returns an empty string when it cannot determine a location; stopping here
    // keeps that from being treated as a path.
    if (directory.isEmpty())
        return StoreResult<QString>::fail(StoreError::fileSystem(QStringLiteral("No such directory on this platform")));
    // isDir() follows links, so a data folder that is a link to a directory is accepted here,
    // unlike in the temporary root.
    if (!QFileInfo(directory).isDir() && !makePrivatePath(directory))
        return StoreResult<QString>::fail(
            StoreError::fileSystem(QStringLiteral("Creation failed"), directory));
    // A folder an earlier start made readable to others becomes owner-only.
    restrictToOwner(directory);
    return StoreResult<QString>::ok(directory);
}

// The temporary root is ours alone: pruning there by file-name prefix must never reach
// another program's files, and nobody else may plant or read files in it. So every
// folder of ours on the way to it (below `base`, the user's own folder) is checked, not
// only the last: each must be a real directory of this user. A missing one is made
// private to the user, one level at a time, and checked like the others.
StoreResult<QString> channelPrivateDirectory(const QString &directory, const QString &base)
{
#ifdef Q_OS_WIN
    Q_UNUSED(base)
    return channelDirectory(directory);
#else
    using R = StoreResult<QString>;
    if (directory.isEmpty())
        return R::fail(StoreError::fileSystem(QStringLiteral("No such directory on this platform")));
    // Both paths are made absolute and cleaned of "." and ".." because the test for "below the
    // base" compares text.
    const QString target = QDir::cleanPath(QDir(directory).absolutePath());
    QString anchor = base.isEmpty() ? QString() : QDir::cleanPath(QDir(base).absolutePath());
    // The closing slash makes the comparison stop at a whole folder name: "/home/u/.cache2/x" does
    // not count as below "/home/u/.cache".
    const QString prefix = anchor.endsWith(u'/') ? anchor : anchor + u'/';
    // Without a usable base the parent becomes the anchor, and the walk then checks the last
    // folder only.
    if (anchor.isEmpty() || target == anchor || !target.startsWith(prefix))
        anchor = QFileInfo(target).absolutePath();
    if (!makePrivatePath(anchor))
        return R::fail(StoreError::fileSystem(QStringLiteral("Creation failed"), anchor));

    // With anchor "/home/u/.cache" and target "/home/u/.cache/org/app/tmp" this leaves
    // "org/app/tmp", so three folders are checked, top down. An anchor of "/" is shortened to an
    // empty path, as the loop adds the slash itself.
    const QString ours = target.mid(anchor.endsWith(u'/') ? anchor.size() : anchor.size() + 1);
    QString path = anchor.endsWith(u'/') ? anchor.chopped(1) : anchor;
    for (const QString &name : ours.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + name;
        const QByteArray native = QFile::encodeName(path);
        struct stat st {};
        // lstat describes a link itself; stat would describe its target and the link would pass as
        // a directory.
        if (::lstat(native.constData(), &st) != 0) {
            if (errno != ENOENT)
                return R::fail(StoreError::fileSystem(QStringLiteral("Cannot inspect"), path, errno));
            // EEXIST is tolerated because another process may create the folder between the two
            // calls. The second lstat then reads whatever is there now, and the check below judges
            // it like a folder found at the start.
            if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
                return R::fail(StoreError::fileSystem(QStringLiteral("Creation failed"), path, errno));
            if (::lstat(native.constData(), &st) != 0)
                return R::fail(StoreError::fileSystem(QStringLiteral("Creation failed"), path, errno));
        }
        // Runs before the next level is touched, so nothing is created inside a folder that was
        // refused.
        if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            return R::fail(StoreError::state(
                QStringLiteral("Refusing a temporary directory that is a link or not owned by this user"), path));
    }
    const QByteArray native = QFile::encodeName(target);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0)
        return R::fail(StoreError::fileSystem(QStringLiteral("Creation failed"), target, errno));
    // 0077 covers the group and other bits: 0755 leaves 0055 and is narrowed, 0700 leaves 0 and is
    // kept. Only the last folder is narrowed; found folders above it keep their mode.
    if ((st.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return R::fail(StoreError::fileSystem(QStringLiteral("Cannot restrict the temporary directory"), target,
                                              errno));
    return R::ok(directory);
#endif
}

QString join(const QString &base, const QString &name)
{
    return base + u'/' + name;
}

} // namespace

void setAppDirectoryRoots(std::optional<AppDirectoryRoots> roots)
{
    QMutexLocker locker(&rootsMutex());
    overriddenRoots() = std::move(roots);
}

AppDirectoryRoots appDirectoryRoots()
{
    {
        // The inner scope releases the lock before the platform is asked, and the caller gets a
        // copy that a later override cannot alter.
        QMutexLocker locker(&rootsMutex());
        if (overriddenRoots())
            return *overriddenRoots();
    }
    return platformRoots();
}

StoreResult<QString> getAppDataDirectory()
{
    return channelDirectory(appDirectoryRoots().appData);
}

StoreResult<QString> getAppSupportDirectory()
{
    return channelDirectory(appDirectoryRoots().support);
}

StoreResult<QString> getAppTemporaryDirectory()
{
    // One copy serves both arguments, so the directory and its base come from the same set even if
    // the roots are replaced meanwhile.
    const AppDirectoryRoots roots = appDirectoryRoots();
    return channelPrivateDirectory(roots.temporary, roots.temporaryBase);
}

StoreResult<QString> getOfflineCoursesDirectory()
{
    auto root = getAppDataDirectory();
    if (!root)
        return root;
    return channelDirectory(join(root.value(), QStringLiteral("moodle_courses_v2")));
}

StoreResult<QString> getOwnerOfflineCoursesDirectory(OwnerId owner, bool create)
{
    const qint64 ownerStudentId = owner.value();
    if (ownerStudentId < 1)
        return StoreResult<QString>::fail(
            StoreError::argument(ownerStudentId, QStringLiteral("ownerStudentId"), QStringLiteral("must be positive")));
    // Creates the shared courses folder even when `create` is false; the flag governs only the
    // owner's folder below it.
    auto root = getOfflineCoursesDirectory();
    if (!root)
        return root;
    const QString directory = join(root.value(), QString::number(ownerStudentId));
    return create ? channelDirectory(directory) : StoreResult<QString>::ok(directory);
}

StoreResult<QString> getOwnerOfflineCourseDirectory(OwnerId owner, qint64 generation, qint64 courseId,
                                                    bool create)
{
    if (generation < 1)
        return StoreResult<QString>::fail(
            StoreError::argument(generation, QStringLiteral("generation"), QStringLiteral("must be positive")));
    if (courseId == 0)
        return StoreResult<QString>::fail(
            StoreError::argument(courseId, QStringLiteral("courseId"), QStringLiteral("must not be zero")));
    auto ownerDirectory = getOwnerOfflineCoursesDirectory(owner, create);
    if (!ownerDirectory)
        return ownerDirectory;
    // Owner 7 and course -3 give ".../moodle_courses_v2/7/courses/-3"; the generation does not
    // enter the path.
    const QString directory = join(join(ownerDirectory.value(), QStringLiteral("courses")), QString::number(courseId));
    return create ? channelDirectory(directory) : StoreResult<QString>::ok(directory);
}

StoreResult<QString> getOwnerCourseExportsDirectory(OwnerId owner, bool create)
{
    const qint64 ownerStudentId = owner.value();
    if (ownerStudentId < 1)
        return StoreResult<QString>::fail(StoreError::argument(ownerStudentId));
    // Reads the root directly instead of through getAppSupportDirectory(), so a call with `create`
    // false leaves the disk untouched.
    const QString support = appDirectoryRoots().support;
    const QString directory = join(join(support, QStringLiteral("course_exports")), QString::number(ownerStudentId));
    return create ? channelDirectory(directory) : StoreResult<QString>::ok(directory);
}

StoreResult<QString> getOwnerDownloadCacheDirectory(OwnerId owner)
{
    const qint64 ownerStudentId = owner.value();
    if (ownerStudentId < 1)
        return StoreResult<QString>::fail(StoreError::argument(ownerStudentId));
    // The temporary root is created and checked on every call, although the owner's folder is only
    // named; a refused root therefore yields no cache path.
    auto temporary = getAppTemporaryDirectory();
    if (!temporary)
        return temporary;
    return StoreResult<QString>::ok(temporary.value() + QStringLiteral("/moodle_downloads_v1/")
                                    + QString::number(ownerStudentId));
}

StoreResult<QString> getOwnerMoodleMetadataDirectory(OwnerId owner)
{
    const qint64 ownerStudentId = owner.value();
    if (ownerStudentId < 1)
        return StoreResult<QString>::fail(StoreError::argument(ownerStudentId));
    auto root = getAppDataDirectory();
    if (!root)
        return root;
    return StoreResult<QString>::ok(root.value() + QStringLiteral("/moodle_metadata_v1/")
                                    + QString::number(ownerStudentId));
}

StoreResult<QString> getLegacyOfflineCoursesDirectory()
{
    auto root = getAppDataDirectory();
    if (!root)
        return root;
    // Only the path is built, so success does not mean that the older folder exists.
    return StoreResult<QString>::ok(join(root.value(), QStringLiteral("moodle_courses")));
}

} // namespace kelmor
