/*
 * Takes an exclusive lock on a file and hands it out as a shared object that unlocks and closes
 * the file when released or destroyed. The two platform branches follow the same steps: open or
 * create the file, wait for the lock, and store the handle in the object only once the lock is
 * held. A failure before that closes the local handle, and the object's destructor then finds
 * nothing to release.
 */
#include "core/storage/file_lock.h"

#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace kelmor::storage {

ExclusiveFileLock::ExclusiveFileLock(QString path)
    : m_path(std::move(path))
{
}

// The result is dropped here; call release() directly to learn that unlocking failed.
ExclusiveFileLock::~ExclusiveFileLock()
{
    release();
}

#ifdef Q_OS_WIN

namespace {
QString systemMessage(DWORD code)
{
    wchar_t *buffer = nullptr;
    // Windows allocates this buffer, so it is freed with LocalFree below. Without a message the
    // bare code is used as the text.
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t *>(&buffer), 0, nullptr);
    const QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QString::number(code);
    LocalFree(buffer);
    return text;
}
} // namespace

StoreResult<std::shared_ptr<ExclusiveFileLock>> ExclusiveFileLock::acquire(const QString &path)
{
    using R = StoreResult<std::shared_ptr<ExclusiveFileLock>>;
    // The constructor is private, which rules out std::make_shared.
    std::shared_ptr<ExclusiveFileLock> lock(new ExclusiveFileLock(path));
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    // LockFileEx needs read or write access; appending never truncates the file.
    HANDLE handle = CreateFileW(native.c_str(), GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return R::fail(StoreError::fileSystem(QStringLiteral("Cannot open the lock file: ") + systemMessage(code), path,
                                              int(code)));
    }
    OVERLAPPED overlapped{};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits for the lock. The range starts at offset 0
    // and has the greatest length, so it covers whatever is appended later.
    if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &overlapped)) {
        const DWORD code = GetLastError();
        CloseHandle(handle);
        return R::fail(StoreError::fileSystem(QStringLiteral("Cannot lock the file: ") + systemMessage(code), path,
                                              int(code)));
    }
    lock->m_handle = handle;
    return R::ok(lock);
}

StoreResult<Unit> ExclusiveFileLock::release()
{
    if (!m_handle)
        return storeOk();
    HANDLE handle = static_cast<HANDLE>(m_handle);
    // Cleared first, so a second release(), or the destructor, does not close the handle again.
    m_handle = nullptr;
    OVERLAPPED overlapped{};
    const bool unlocked = UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &overlapped);
    // Read before CloseHandle, which may overwrite the last error.
    const DWORD code = unlocked ? 0 : GetLastError();
    CloseHandle(handle);
    if (!unlocked)
        return StoreResult<Unit>::fail(StoreError::fileSystem(
            QStringLiteral("Cannot unlock the file: ") + systemMessage(code), m_path, int(code)));
    return storeOk();
}

bool ExclusiveFileLock::isHeld() const
{
    return m_handle != nullptr;
}

#else

StoreResult<std::shared_ptr<ExclusiveFileLock>> ExclusiveFileLock::acquire(const QString &path)
{
    using R = StoreResult<std::shared_ptr<ExclusiveFileLock>>;
    std::shared_ptr<ExclusiveFileLock> lock(new ExclusiveFileLock(path));
    const QByteArray native = QFile::encodeName(path);
    // Mode 0600 applies only when the file is created here. O_CLOEXEC keeps programs started by
    // this process from inheriting the descriptor and, with it, the lock.
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int code = errno;
        return R::fail(StoreError::fileSystem(
            QStringLiteral("Cannot open the lock file: ") + QString::fromLocal8Bit(std::strerror(code)), path, code));
    }
    int rc = 0;
    do {
        // A signal can interrupt the wait, which is then resumed. The lock belongs to this one
        // opening of the file, so a second acquire() in the same process waits as well.
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Saved before close(), which may change errno.
        const int code = errno;
        ::close(fd);
        return R::fail(StoreError::fileSystem(
            QStringLiteral("Cannot lock the file: ") + QString::fromLocal8Bit(std::strerror(code)), path, code));
    }
    lock->m_fd = fd;
    return R::ok(lock);
}

StoreResult<Unit> ExclusiveFileLock::release()
{
    if (m_fd < 0)
        return storeOk();
    const int fd = m_fd;
    m_fd = -1;
    const int rc = ::flock(fd, LOCK_UN);
    const int code = rc == 0 ? 0 : errno;
    ::close(fd);
    if (rc != 0)
        return StoreResult<Unit>::fail(StoreError::fileSystem(
            QStringLiteral("Cannot unlock the file: ") + QString::fromLocal8Bit(std::strerror(code)), m_path, code));
    return storeOk();
}

bool ExclusiveFileLock::isHeld() const
{
    return m_fd >= 0;
}

#endif

} // namespace kelmor::storage
