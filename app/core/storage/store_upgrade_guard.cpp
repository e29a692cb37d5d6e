/*
 * Protects a store's database file around its first opening by this engine, so that a failed open
 * can be undone. The caller runs prepare(), opens the database and passes the returned attempt to
 * commit() or rollback(). Progress is kept on disk, not in the object: a backup, a receipt holding
 * the backup's digest or the new-database text, and a marker for a finished upgrade. The receipt
 * is written after the backup and the marker before the backup is deleted, so the next prepare()
 * can tell from the files where an interrupted run stopped.
 */
#include "core/storage/store_upgrade_guard.h"

#include "core/logging/log.h"
#include "core/storage/object_store.h"
#include "core/storage/safe_delete.h"
#include "core/utils/private_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sqlite3.h>

#include <filesystem>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace kelmor::storage {

namespace {

// Files are hashed and copied in pieces of 1 MiB, so memory use doesn't grow with the database.
constexpr qint64 kChunk = 1 << 20;

const QString kUnexpectedBackup = QStringLiteral("Unexpected backup for a new store database; files preserved");
const QString kMissingDatabase =
    QStringLiteral("Missing store database with an unverified legacy backup; files preserved");
const QString kVerificationFailed =
    QStringLiteral("Store migration backup verification failed; current database preserved");
const QString kCopyVerificationFailed = QStringLiteral("Store migration copy verification failed");

// The side files SQLite may keep next to a database.
const char *const kSidecars[] = {"-journal", "-wal", "-shm"};

// The tag of a half-made database that a later creation replaced.
constexpr char kIncompleteTag[] = "incomplete";

StoreError fileError(const QString &what, const QString &path, const std::error_code &ec)
{
    return StoreError::fileSystem(what + QStringLiteral(": ") + QString::fromLocal8Bit(ec.message().c_str()), path,
                                  ec.value());
}

StoreError fileError(const QString &what, const QFile &file)
{
    return StoreError::fileSystem(what + QStringLiteral(": ") + file.errorString(), file.fileName());
}

// A path that doesn't exist counts as removed, since std::filesystem::remove reports no error for
// it.
StoreResult<Unit> removeEntry(const QString &path)
{
    std::error_code ec;
    std::filesystem::remove(nativePath(path), ec);
    if (ec)
        return StoreResult<Unit>::fail(fileError(QStringLiteral("Cannot delete"), path, ec));
    return storeOk();
}

// An existing file at `to` is replaced by the rename. Both paths must be on the same file system;
// a rename across two of them fails and is reported.
StoreResult<Unit> moveReplacing(const QString &from, const QString &to)
{
    std::error_code ec;
    std::filesystem::rename(nativePath(from), nativePath(to), ec);
    if (ec)
        return StoreResult<Unit>::fail(fileError(QStringLiteral("Cannot move ") + from, to, ec));
    return storeOk();
}

// flush() hands Qt's buffer to the system and the second call pushes it to the device; without the
// first, buffered bytes would be missed. Callers do this before renaming, so that a published name
// doesn't stand for content still in memory.
bool syncToDisk(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    return _commit(file.handle()) == 0;
#else
    return ::fsync(file.handle()) == 0;
#endif
}

// A database that was left with a journal or a write-ahead log is made whole by SQLite
// itself (a hot journal is rolled back, a log is checkpointed), so that the database file
// alone is a consistent copy.
void settleDatabaseFiles(const QString &database)
{
    bool sidecar = false;
    for (const char *suffix : kSidecars)
        sidecar = sidecar || fileEntryExists(database + QLatin1String(suffix));
    if (!sidecar)
        return;
    sqlite3 *db = nullptr;
    // Without the create flag, a missing database isn't brought into being by this call.
    if (sqlite3_open_v2(database.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 10000);
        // The query forces a real read of the file, which is when SQLite rolls back a hot journal.
        // Another connection's lock is waited for up to 10 seconds.
        sqlite3_exec(db, "PRAGMA journal_mode=DELETE; SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    }
    // Also runs after a failed open, which can still leave a handle to release; closing a null
    // handle does nothing.
    sqlite3_close(db);
}

// Side files that no longer belong to the database file beside them (it was restored,
// deleted or moved aside) must not be applied to it.
StoreResult<Unit> removeDatabaseSidecars(const QString &database)
{
    for (const char *suffix : kSidecars) {
        const QString file = database + QLatin1String(suffix);
        if (fileEntryExists(file)) {
            if (auto r = removeEntry(file); !r)
                return r;
        }
    }
    return storeOk();
}

// Moves a database aside with guardfiles::preserve and its side files after it, each
// under the database's new name followed by its suffix.
StoreResult<QString> preserveDatabase(const QString &database, const QString &tag)
{
    // The database goes first because its move settles the free name that the side files must
    // share. If "db.incomplete" is taken, "db" becomes "db.incomplete.1" and "db-wal" becomes
    // "db.incomplete.1-wal", so SQLite still finds them together.
    auto kept = guardfiles::preserve(database, tag);
    if (!kept)
        return kept;
    for (const char *suffix : kSidecars) {
        const QString side = database + QLatin1String(suffix);
        if (fileEntryExists(side)) {
            if (auto r = moveReplacing(side, kept.value() + QLatin1String(suffix)); !r)
                return StoreResult<QString>::fail(r.error());
        }
    }
    return kept;
}

StoreResult<QByteArray> readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return StoreResult<QByteArray>::fail(fileError(QStringLiteral("Cannot read"), file));
    // At most 65536 bytes are read; a digest receipt has just 64.
    const QByteArray content = file.read(1 << 16);
    return StoreResult<QByteArray>::ok(content);
}

} // namespace

// ---- file routines ------------------------------------------------------------------

namespace guardfiles {

// The SHA-256 of the file as 64 lower-case hex digits, the form that verifiedBackupDigest()
// demands of a receipt.
StoreResult<QString> digest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return StoreResult<QString>::fail(fileError(QStringLiteral("Cannot read"), file));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const QByteArray chunk = file.read(kChunk);
        // An empty chunk means either the end of the file or a read error, so the error state
        // decides. Without that test a partly read file would get a digest that looks valid.
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                return StoreResult<QString>::fail(fileError(QStringLiteral("Cannot read"), file));
            break;
        }
        hash.addData(chunk);
    }
    return StoreResult<QString>::ok(QString::fromLatin1(hash.result().toHex()));
}

// Writes to "<target>.part", syncs it, reads it back for its digest and only then renames it over
// the target. A failure before the rename leaves the target as it was; a remaining part file is
// truncated by the next attempt. Since expectedDigest was computed beforehand, a source that
// changed in the meantime is caught as well as a bad copy.
StoreResult<Unit> copyAndPublish(const QString &source, const QString &target, const QString &expectedDigest)
{
    const QString partPath = target + QStringLiteral(".part");
    {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly))
            return StoreResult<Unit>::fail(fileError(QStringLiteral("Cannot read"), in));
        QFile part(partPath);
        if (!openPrivateFile(part, QIODevice::WriteOnly | QIODevice::Truncate))
            return StoreResult<Unit>::fail(fileError(QStringLiteral("Cannot write"), part));
        for (;;) {
            const QByteArray chunk = in.read(kChunk);
            if (chunk.isEmpty()) {
                if (in.error() != QFileDevice::NoError)
                    return StoreResult<Unit>::fail(fileError(QStringLiteral("Cannot read"), in));
                break;
            }
            if (part.write(chunk) != chunk.size())
                return StoreResult<Unit>::fail(fileError(QStringLiteral("Cannot write"), part));
        }
        if (!syncToDisk(part))
            return StoreResult<Unit>::fail(fileError(QStringLiteral("Cannot write"), part));
    }
    // Both files are closed by the end of the block above, so the digest is taken from the file on
    // disk, and Windows permits the rename.
    auto copied = digest(partPath);
    if (!copied)
        return StoreResult<Unit>::fail(copied.error());
    if (copied.value() != expectedDigest)
        return StoreResult<Unit>::fail(StoreError::fileSystem(kCopyVerificationFailed));
    return moveReplacing(partPath, target);
}

// Uses the same part file and rename as copyAndPublish, so a reader of `path` finds the former
// text or the complete new one, not a piece of it.
StoreResult<Unit> publishText(const QString &path, const QString &text)
{
    const QString partPath = path + QStringLiteral(".part");
    {
        QFile part(partPath);
        if (!openPrivateFile(part, QIODevice::WriteOnly | QIODevice::Truncate))
            return StoreResult<Unit>::fail(fileError(QStringLiteral("Cannot write"), part));
        const QByteArray bytes = text.toUtf8();
        if (part.write(bytes) != bytes.size() || !syncToDisk(part))
            return StoreResult<Unit>::fail(fileError(QStringLiteral("Cannot write"), part));
    }
    return moveReplacing(partPath, path);
}

// Renames the file to the first free name and returns that name: "x.tag", then "x.tag.1",
// "x.tag.2" and so on. Copies kept earlier are thus not overwritten.
StoreResult<QString> preserve(const QString &path, const QString &tag)
{
    const QString first = path + u'.' + tag;
    QString candidate = first;
    for (int counter = 1; fileEntryExists(candidate); ++counter)
        candidate = first + u'.' + QString::number(counter);
    std::error_code ec;
    std::filesystem::rename(nativePath(path), nativePath(candidate), ec);
    if (ec)
        return StoreResult<QString>::fail(fileError(QStringLiteral("Cannot move ") + path, candidate, ec));
    return StoreResult<QString>::ok(candidate);
}

} // namespace guardfiles

// ---- the guard ----------------------------------------------------------------------

StoreResult<StoreUpgradeGuard> StoreUpgradeGuard::create(const QString &appDataDirectory, const QString &instanceName)
{
    // The name becomes part of four file names, and a separator in it would lead out of the data
    // directory. Beyond this check only paths are put together; no file is touched.
    if (instanceName.contains(u'/') || instanceName.contains(u'\\'))
        return StoreResult<StoreUpgradeGuard>::fail(
            StoreError::argument(instanceName, QStringLiteral("instanceName"), QStringLiteral("must be a plain name")));
    const QDir dir(appDataDirectory);
    StoreUpgradeGuard guard;
    guard.m_databaseFile = dir.filePath(ObjectStore::databaseFileName(instanceName));
    guard.m_backupFile = dir.filePath(u'.' + instanceName + QStringLiteral(".pre-engine-3.3.1.bak"));
    guard.m_markerFile = dir.filePath(u'.' + instanceName + QStringLiteral(".engine-3.3.1.complete"));
    guard.m_lockFile = dir.filePath(u'.' + instanceName + QStringLiteral(".engine-migration.lock"));
    return StoreResult<StoreUpgradeGuard>::ok(guard);
}

// The marker counts only with its exact text. One that is unreadable or cut short means not
// committed, and prepare() then removes it and starts over.
bool StoreUpgradeGuard::committed() const
{
    if (!fileEntryExists(m_markerFile))
        return false;
    auto content = readSmallFile(m_markerFile);
    return content && QString::fromLatin1(content.value()) == QLatin1String(guardfiles::kMarkerText);
}

StoreResult<QString> StoreUpgradeGuard::verifiedBackupDigest() const
{
    // The anchors demand exactly 64 lower-case hex digits, so even a trailing line break is
    // rejected. This cheap test comes before the hashing of the whole backup.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-f0-9]{64}\\z"));
    const auto failed = StoreResult<QString>::fail(StoreError::fileSystem(kVerificationFailed));
    auto receipt = readSmallFile(receiptFile());
    if (!receipt)
        return failed;
    const QString expected = QString::fromUtf8(receipt.value());
    if (!pattern.match(expected).hasMatch() || !fileEntryExists(m_backupFile))
        return failed;
    auto actual = guardfiles::digest(m_backupFile);
    if (!actual || actual.value() != expected)
        return failed;
    return StoreResult<QString>::ok(expected);
}

StoreResult<Unit> StoreUpgradeGuard::restore(const QString &expected) const
{
    // Journals of the database being replaced must not touch the restored copy.
    if (auto r = removeDatabaseSidecars(m_databaseFile); !r)
        return r;
    if (fileEntryExists(m_databaseFile)) {
        auto current = guardfiles::digest(m_databaseFile);
        if (!current)
            return StoreResult<Unit>::fail(current.error());
        // The database already has the backup's content, for instance after an earlier restore, so
        // the copy is skipped.
        if (current.value() == expected)
            return storeOk();
    }
    // The backup is copied, not moved: if this is interrupted, backup and receipt are still there
    // for another try.
    return guardfiles::copyAndPublish(m_backupFile, m_databaseFile, expected);
}

StoreResult<Unit> StoreUpgradeGuard::discardCommittedBackup() const
{
    if (!fileEntryExists(receiptFile()))
        return storeOk();
    // File-system failures here are left for the next start, which discards again.
    if (fileEntryExists(m_backupFile)) {
        // The receipt goes last because its presence is what triggers this cleanup. If it went
        // first and the backup's deletion failed, the check at the top would return early on later
        // starts and the backup would stay.
        if (auto r = removeEntry(m_backupFile); !r) {
            qCDebug(lcStorage) << "leftover backup stays:" << r.error().toString();
            return storeOk();
        }
    }
    if (auto r = removeEntry(receiptFile()); !r)
        qCDebug(lcStorage) << "leftover receipt stays:" << r.error().toString();
    return storeOk();
}

void StoreUpgradeGuard::discardIncompleteLeftovers() const
{
    // "<database>.incomplete", "<database>.incomplete.<n>" and their side files.
    const QFileInfo database(m_databaseFile);
    // The wildcard listing is only a coarse filter; the pattern decides. "db.incomplete.2-wal" is
    // deleted, while "db.incomplete.old" is left alone.
    const QString first = database.fileName() + u'.' + QLatin1String(kIncompleteTag);
    const QRegularExpression name(QStringLiteral("\\A%1(\\.[0-9]+)?(-journal|-wal|-shm)?\\z")
                                      .arg(QRegularExpression::escape(first)));
    const QDir dir = database.dir();
    const QStringList found = dir.entryList({first + u'*'}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : found) {
        if (!name.match(entry).hasMatch())
            continue;
        // A leftover that cannot be removed now is tried again by the next settled start.
        if (auto r = removeEntry(dir.filePath(entry)); !r)
            qCDebug(lcStorage) << "leftover half-made store stays:" << r.error().toString();
    }
}

// Decides from the files on disk what the coming open needs. The result's first flag, active, says
// that commit() or rollback() has work to do; the second, hasBackup, says that rollback() can
// restore a backup instead of deleting a new database. An upgrade already committed gives false
// and false, a creation true and false, an upgrade true and true.
StoreResult<StoreUpgradeAttempt> StoreUpgradeGuard::prepare() const
{
    using R = StoreResult<StoreUpgradeAttempt>;
    const bool databaseExists = fileEntryExists(m_databaseFile);
    // Both are required: a valid marker whose database is gone describes nothing any more, and the
    // case is then handled as a creation.
    if (committed() && databaseExists) {
        if (auto r = discardCommittedBackup(); !r)
            return R::fail(r.error());
        discardIncompleteLeftovers();
        return R::ok({false, false});
    }
    // The marker must go before a new attempt starts, or rollback() would take that attempt for a
    // committed one and do nothing.
    if (fileEntryExists(m_markerFile)) {
        // A stale marker, or one of a database that is gone.
        if (auto r = removeEntry(m_markerFile); !r)
            return R::fail(r.error());
    }

    if (fileEntryExists(receiptFile())) {
        auto receipt = readSmallFile(receiptFile());
        // The receipt is left in place on this path, so it already covers the new attempt and
        // isn't written again.
        if (receipt && receipt.value() == guardfiles::kNewDatabaseReceipt) {
            // The previous first creation did not finish.
            if (fileEntryExists(m_backupFile))
                return R::fail(StoreError::fileSystem(kUnexpectedBackup));
            if (databaseExists) {
                // The half-made database keeps its journal beside it.
                if (auto kept = preserveDatabase(m_databaseFile, QString::fromLatin1(kIncompleteTag)); !kept)
                    return R::fail(kept.error());
            }
            return R::ok({true, false});
        }
        // The previous upgrade did not finish.
        auto digest = verifiedBackupDigest();
        if (!digest)
            return R::fail(digest.error());
        if (auto r = restore(digest.value()); !r)
            return R::fail(r.error());
        return R::ok({true, true});
    }

    if (!databaseExists) {
        // A backup without a database or receipt may be the last copy of the data, so the start
        // fails here rather than create an empty store beside it.
        if (fileEntryExists(m_backupFile))
            return R::fail(StoreError::fileSystem(kMissingDatabase));
        // Written before the database exists, so that a creation cut short is recognised at the
        // next start and not mistaken for an existing store to back up.
        if (auto r = guardfiles::publishText(receiptFile(), QString::fromLatin1(guardfiles::kNewDatabaseReceipt)); !r)
            return R::fail(r.error());
        return R::ok({true, false});
    }

    // First open of an existing database by this engine.
    settleDatabaseFiles(m_databaseFile);
    // Taken after settling, because only the main file is hashed and copied; changes still in a
    // write-ahead log would be missing from the backup.
    auto current = guardfiles::digest(m_databaseFile);
    if (!current)
        return R::fail(current.error());
    // A backup without a receipt can come from a run that stopped between the two writes. With an
    // equal digest it is reused; otherwise it is moved aside, and the next check finds the name
    // free and makes a new copy.
    if (fileEntryExists(m_backupFile)) {
        auto backup = guardfiles::digest(m_backupFile);
        if (!backup)
            return R::fail(backup.error());
        if (backup.value() != current.value()) {
            if (auto kept = guardfiles::preserve(m_backupFile, QStringLiteral("unverified")); !kept)
                return R::fail(kept.error());
        }
    }
    if (!fileEntryExists(m_backupFile)) {
        if (auto r = guardfiles::copyAndPublish(m_databaseFile, m_backupFile, current.value()); !r)
            return R::fail(r.error());
    }
    // The receipt comes last, as it vouches for a complete backup. After a stop just before this
    // line, the next start compares the backup with the database again.
    if (auto r = guardfiles::publishText(receiptFile(), current.value()); !r)
        return R::fail(r.error());
    return R::ok({true, true});
}

StoreResult<Unit> StoreUpgradeGuard::commit(StoreUpgradeAttempt attempt) const
{
    if (!attempt.active)
        return storeOk();
    // The marker comes before the cleanup. If the run stops in between, the next prepare() sees a
    // committed store and finishes the deletion; in the reverse order it would find neither marker
    // nor receipt and back up the upgraded database as if it were the old one.
    if (auto r = guardfiles::publishText(m_markerFile, QString::fromLatin1(guardfiles::kMarkerText)); !r)
        return r;
    if (auto r = discardCommittedBackup(); !r)
        return r;
    discardIncompleteLeftovers();
    return storeOk();
}

// Returns the database's new path. The marker is left alone: the next prepare() finds the database
// missing, removes the marker and goes on to a fresh creation.
StoreResult<QString> StoreUpgradeGuard::setDamagedAside(const QString &tag) const
{
    if (!fileEntryExists(m_databaseFile))
        return StoreResult<QString>::fail(
            StoreError::fileSystem(QStringLiteral("No store database to move aside"), m_databaseFile));
    auto kept = preserveDatabase(m_databaseFile, tag);
    if (!kept)
        return kept;
    // A backup and receipt left by the failed open hold the same damaged bytes: they go
    // with it, or the next open would restore the damage.
    for (const QString &file : {m_backupFile, receiptFile()}) {
        if (fileEntryExists(file)) {
            if (auto r = guardfiles::preserve(file, tag); !r)
                return r;
        }
    }
    return kept;
}

StoreResult<Unit> StoreUpgradeGuard::rollback(StoreUpgradeAttempt attempt) const
{
    // Once the marker is written the upgraded database is the valid one and its backup may be
    // gone, so a late rollback must change nothing.
    if (!attempt.active || committed())
        return storeOk();
    if (attempt.hasBackup) {
        auto digest = verifiedBackupDigest();
        if (!digest)
            return StoreResult<Unit>::fail(digest.error());
        return restore(digest.value());
    }
    // Without a backup the database was new in this attempt, so it is deleted. Its side files go
    // first, so that a failure in between can't leave a journal for a later database of the same
    // name. The receipt stays, and the next prepare() treats the creation as unfinished.
    if (auto r = removeDatabaseSidecars(m_databaseFile); !r)
        return r;
    if (fileEntryExists(m_databaseFile))
        return removeEntry(m_databaseFile);
    return storeOk();
}

} // namespace kelmor::storage
