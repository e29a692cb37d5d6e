#pragma once

#include "core/storage/file_lock.h"
#include "core/storage/off_thread.h"
#include "core/storage/store_error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace kelmor::storage {

// What prepare() found: an unfinished upgrade or a first creation (`active`), and
// whether a verified backup exists that a rollback restores (`hasBackup`).
struct StoreUpgradeAttempt {
    bool active = false;
    bool hasBackup = false;
    bool operator==(const StoreUpgradeAttempt &) const = default;
};

inline constexpr char kStoreInstanceName[] = "default";

// Protects the user's data around a change of the store's engine: before the engine opens
// an existing database file, a byte copy is taken and verified with SHA-256; a failed open
// puts the copy back. All of it runs under an exclusive lock file next to the database.
//
// prepare(), commit() and rollback() block on file work; call them off the UI thread.
class StoreUpgradeGuard {
public:
    // Fails with an argument error naming `instanceName` when it contains "/" or "\".
    static StoreResult<StoreUpgradeGuard> create(const QString &appDataDirectory,
                                                 const QString &instanceName = QString::fromLatin1(kStoreInstanceName));

    const QString &databaseFile() const { return m_databaseFile; }
    const QString &backupFile() const { return m_backupFile; }
    QString receiptFile() const { return m_backupFile + QStringLiteral(".sha256"); }
    const QString &markerFile() const { return m_markerFile; }
    const QString &lockFile() const { return m_lockFile; }

    StoreResult<StoreUpgradeAttempt> prepare() const;
    StoreResult<Unit> commit(StoreUpgradeAttempt attempt) const;
    StoreResult<Unit> rollback(StoreUpgradeAttempt attempt) const;

    // Moves a database the engine cannot read aside as "<database>.<tag>" (with a counter
    // when taken), its side files beside it under the same new name; a backup and receipt
    // of the failed open go aside with the same tag. Nothing is deleted, and the next open
    // creates a fresh store. Returns the database's new path. Call it under the lock.
    StoreResult<QString> setDamagedAside(const QString &tag) const;

    // Runs `body` under the exclusive lock; waiting for the lock happens off the UI
    // thread. The lock is released (then the file closed) whatever the body does; a
    // failed release is reported in place of the body's result.
    template <typename T>
    QCoro::Task<StoreResult<T>> synchronized(std::function<QCoro::Task<StoreResult<T>>()> body) const
    {
        return runLocked<T>(m_lockFile, std::move(body));
    }
    // The same for a caller off the UI thread: waits for the lock, runs `body` and
    // releases the lock, all on the calling thread.
    template <typename T>
    StoreResult<T> synchronizedHere(const std::function<StoreResult<T>()> &body) const;

private:
    StoreUpgradeGuard() = default;

    bool committed() const;
    StoreResult<QString> verifiedBackupDigest() const;
    StoreResult<Unit> restore(const QString &digest) const;
    StoreResult<Unit> discardCommittedBackup() const;
    // Removes half-made databases that an earlier creation moved aside ("incomplete");
    // runs only once the store has settled.
    void discardIncompleteLeftovers() const;

    template <typename T>
    static QCoro::Task<StoreResult<T>> runLocked(QString lockFile,
                                                 std::function<QCoro::Task<StoreResult<T>>()> body);

    QString m_databaseFile;
    QString m_backupFile;
    QString m_markerFile;
    QString m_lockFile;
};

// File routines of the guard.
namespace guardfiles {
inline constexpr char kMarkerText[] = "store_engine=3.3.1\n";
inline constexpr char kNewDatabaseReceipt[] = "new-database\n";

// Lower-case hexadecimal SHA-256 of the file's bytes, read as a stream.
StoreResult<QString> digest(const QString &file);
// Streams `source` into "<target>.part", checks its digest, then moves it over `target`.
StoreResult<Unit> copyAndPublish(const QString &source, const QString &target, const QString &expectedDigest);
// Writes `text` (UTF-8) to "<file>.part" and moves it over `file`.
StoreResult<Unit> publishText(const QString &file, const QString &text);
// Moves `file` to "<file>.<tag>" or, when taken, "<file>.<tag>.<n>" (n = 1, 2, …) and
// returns the new name. Kept-aside files are never deleted.
StoreResult<QString> preserve(const QString &file, const QString &tag);
} // namespace guardfiles

template <typename T>
StoreResult<T> StoreUpgradeGuard::synchronizedHere(const std::function<StoreResult<T>()> &body) const
{
    auto acquired = ExclusiveFileLock::acquire(m_lockFile);
    if (!acquired)
        return StoreResult<T>::fail(acquired.error());
    std::optional<StoreResult<T>> result;
    try {
        result.emplace(body());
    } catch (...) {
        (void)acquired.value()->release();
        throw;
    }
    if (auto released = acquired.value()->release(); !released)
        return StoreResult<T>::fail(released.error());
    return std::move(*result);
}

template <typename T>
QCoro::Task<StoreResult<T>> StoreUpgradeGuard::runLocked(QString lockFile,
                                                         std::function<QCoro::Task<StoreResult<T>>()> body)
{
    auto acquiring = runOffThread([lockFile]() { return ExclusiveFileLock::acquire(lockFile); });
    auto acquired = co_await std::move(acquiring);
    if (!acquired)
        co_return StoreResult<T>::fail(acquired.error());
    std::shared_ptr<ExclusiveFileLock> lock = acquired.value();
    std::optional<StoreResult<T>> result;
    std::exception_ptr failure;
    try {
        QCoro::Task<StoreResult<T>> running = body();
        StoreResult<T> done = co_await std::move(running);
        result.emplace(std::move(done));
    } catch (...) {
        failure = std::current_exception();
    }
    auto released = lock->release();
    if (failure)
        std::rethrow_exception(failure);
    if (!released)
        co_return StoreResult<T>::fail(released.error());
    co_return std::move(*result);
}

} // namespace kelmor::storage
