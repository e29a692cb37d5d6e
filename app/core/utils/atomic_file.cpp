/*
 * Writes files in a way that keeps a half-written one from taking the place of a good one, and
 * moves files without replacing. writeFileAtomically() runs writeFileDurably() on a neighbouring
 * ".part" file and then replaceFile(), which is a rename. The bytes reach the disk before the
 * rename, otherwise a power cut could leave the new name on missing data. moveFileNoReplace()
 * stands apart and leaves the check for an existing target to the operating system.
 */
#include "core/utils/atomic_file.h"
#include "core/utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <system_error>

#ifdef Q_OS_WIN
#include <io.h>
#include <qt_windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace kelmor {

std::filesystem::path nativeFsPath(const QString &path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString writeFileDurably(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!openPrivateFile(file, QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Taken before close() and remove(), which can reset the file's error text.
        const QString message = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.close();
        file.remove();
        return message;
    }
#ifdef Q_OS_WIN
    const bool synced = ::_commit(file.handle()) == 0;
#else
    // flush() only hands Qt's buffer to the system; this call pushes it on to the disk. It needs
    // the open handle, so it comes before close().
    const bool synced = ::fsync(file.handle()) == 0;
#endif
    file.close();
    if (!synced) {
        file.remove();
        return QStringLiteral("cannot flush %1 to disk").arg(path);
    }
    return {};
}

QString replaceFile(const QString &from, const QString &to)
{
    std::error_code error;
    std::filesystem::rename(nativeFsPath(from), nativeFsPath(to), error);
    if (error) {
        QFile::remove(from);
        return QStringLiteral("cannot replace %1: %2").arg(to, QString::fromStdString(error.message()));
    }
    return {};
}

QString writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo info(path);
    if (!makePrivatePath(info.absolutePath()))
        return QStringLiteral("cannot create the folder of %1").arg(path);
    // The part file sits beside the target because a rename works only within one volume. The name
    // is fixed: a leftover from an interrupted run is overwritten, and two writers of one path
    // must not overlap.
    const QString partPath = path + QStringLiteral(".part");
    if (QString failure = writeFileDurably(partPath, bytes); !failure.isEmpty())
        return failure;
    return replaceFile(partPath, path);
}

NoReplaceMove moveFileNoReplace(const QString &from, const QString &to)
{
    using Outcome = NoReplaceMove::Outcome;
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target.
    if (::MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                      reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()), 0))
        return {Outcome::moved, {}};
    // Read at once, before another system call can change it.
    const DWORD code = ::GetLastError();
    if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
        return {Outcome::targetExists, {}};
    return {Outcome::failed, QStringLiteral("cannot move %1 to %2 (error %3)").arg(from, to).arg(code)};
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    // Takes the code as an argument, so errno is read before building the message can alter it.
    const auto failed = [&](int code) {
        return NoReplaceMove{Outcome::failed, QStringLiteral("cannot move %1 to %2: %3")
                                                  .arg(from, to, QString::fromLocal8Bit(std::strerror(code)))};
    };
#if defined(Q_OS_LINUX)
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return {Outcome::moved, {}};
    if (errno == EEXIST)
        return {Outcome::targetExists, {}};
    // These codes mean that the kernel or the file system lacks the flag, so the hard link below
    // gets its turn. Other errors are final.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return failed(errno);
    // A file system without the flag: a hard link is created only where nothing is.
#elif defined(Q_OS_MACOS)
    if (::renamex_np(source.constData(), target.constData(), RENAME_EXCL) == 0)
        return {Outcome::moved, {}};
    if (errno == EEXIST)
        return {Outcome::targetExists, {}};
    if (errno != ENOTSUP)
        return failed(errno);
#endif
    if (::link(source.constData(), target.constData()) != 0)
        return errno == EEXIST ? NoReplaceMove{Outcome::targetExists, {}} : failed(errno);
    ::unlink(source.constData());
    // The target name holds the data as soon as link() succeeds, so this is the answer whatever
    // unlink() gives.
    return {Outcome::moved, {}};
#endif
}

} // namespace kelmor
