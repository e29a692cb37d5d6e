#pragma once

#include "core/storage/store_error.h"

#include <QString>

#include <memory>

namespace kelmor::storage {

// An exclusive lock on a whole file, held across processes (flock on POSIX, LockFileEx on
// Windows). acquire() blocks until every other holder has released it, so call it off the
// UI thread. The file is opened for appending: created when missing, never truncated.
class ExclusiveFileLock {
public:
    ~ExclusiveFileLock();
    ExclusiveFileLock(const ExclusiveFileLock &) = delete;
    ExclusiveFileLock &operator=(const ExclusiveFileLock &) = delete;

    static StoreResult<std::shared_ptr<ExclusiveFileLock>> acquire(const QString &path);

    // Releases the lock and then closes the file; the file is closed even when the
    // release fails, and that failure is reported.
    StoreResult<Unit> release();
    bool isHeld() const;
    const QString &path() const { return m_path; }

private:
    explicit ExclusiveFileLock(QString path);

    QString m_path;
#ifdef Q_OS_WIN
    void *m_handle = nullptr;
#else
    int m_fd = -1;
#endif
};

} // namespace kelmor::storage
