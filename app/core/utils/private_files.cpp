#include "core/utils/private_files.h"

#include <QDir>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/stat.h>
#endif

namespace kelmor {

bool makePrivatePath(const QString &path)
{
#ifdef Q_OS_WIN
    return QDir().mkpath(path);
#else
    if (path.isEmpty())
        return false;
    const QString target = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(target).isDir())
        return true;
    const QString parent = QFileInfo(target).absolutePath();
    if (parent != target && !makePrivatePath(parent))
        return false;
    const QByteArray native = QFile::encodeName(target);
    if (::mkdir(native.constData(), 0700) != 0)
        return errno == EEXIST && QFileInfo(target).isDir();
    // The umask may have taken more than the group's and others' bits.
    ::chmod(native.constData(), 0700);
    return true;
#endif
}

bool restrictToOwner(const QString &path)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path)
    return true;
#else
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0 || S_ISLNK(st.st_mode))
        return false;
    if ((st.st_mode & 0077) == 0)
        return true;
    return ::chmod(native.constData(), st.st_mode & 0700) == 0;
#endif
}

bool openPrivateFile(QFile &file, QIODevice::OpenMode mode)
{
    // Qt applies the permissions only to a file it creates; the umask could still take
    // bits from them, never add any.
    return file.open(mode, privateFilePermissions);
}

} // namespace kelmor
