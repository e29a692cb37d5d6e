/*
 * Deletes cached rows and directories by owner, with database work done on the calling thread and
 * directory removal for a single owner pushed to the thread pool. Deleting one owner's data waits
 * for pending work, clears the rows in one transaction, then removes a list of directories, each
 * paired with the root it must lie in. Failures along that path are gathered instead of ending it,
 * so the caller gets one combined error. The clean-up at store open shares the row deletion and
 * the app-data removal helper, and records its progress in a maintenance record so that finished
 * steps are not repeated.
 */
#include "core/storage/owner_cache_service.h"

#include "core/logging/log.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/database_maintenance.h"
#include "core/storage/off_thread.h"
#include "core/storage/safe_delete.h"

#include <optional>

namespace kelmor {

using namespace storage;

namespace {

const QString kOutsideAppData = QStringLiteral("Refusing to delete a directory outside app data");
const QString kOutsideExports = QStringLiteral("Refusing to delete course exports outside their owner directory");
const QString kOutsideDownloadCache = QStringLiteral("Refusing to delete a download cache outside its owner directory");

struct OwnerDirectory {
    QString root;
    QString directory;
    QString refusal;
};

// The owner's directories in the order they are deleted, each with the root it must lie in.
StoreResult<QList<OwnerDirectory>> ownerDirectories(OwnerId owner)
{
    using R = StoreResult<QList<OwnerDirectory>>;
    // The paths are resolved all or nothing: a single failed lookup returns its error and no list,
    // so the caller then removes no directory at all.
    const AppDirectoryRoots roots = appDirectoryRoots();
    auto appData = getAppDataDirectory();
    if (!appData)
        return R::fail(appData.error());
    auto courses = getOwnerOfflineCoursesDirectory(owner, false);
    if (!courses)
        return R::fail(courses.error());
    auto metadata = getOwnerMoodleMetadataDirectory(owner);
    if (!metadata)
        return R::fail(metadata.error());
    auto exports = getOwnerCourseExportsDirectory(owner, false);
    if (!exports)
        return R::fail(exports.error());
    auto temporary = getAppTemporaryDirectory();
    if (!temporary)
        return R::fail(temporary.error());
    auto downloads = getOwnerDownloadCacheDirectory(owner);
    if (!downloads)
        return R::fail(downloads.error());
    // The roots differ: exports are checked against the support root and downloads against the
    // temporary directory, so one shared root would not do for all four.
    return R::ok({
        {appData.value(), courses.value(), kOutsideAppData},
        {appData.value(), metadata.value(), kOutsideAppData},
        {roots.support, exports.value(), kOutsideExports},
        {temporary.value(), downloads.value(), kOutsideDownloadCache},
    });
}

// Adds `failure` to what `failures` holds: the first failure stays, with the messages of
// the later ones joined to its own.
void collectFailure(std::optional<StoreError> &failures, const StoreError &failure)
{
    if (!failures) {
        failures = failure;
        return;
    }
    // Only the message grows; the rest of the error stays that of the first failure. Messages "A"
    // and then "B" end up as "A; B".
    failures->message += QStringLiteral("; ") + failure.message;
}

StoreResult<Unit> collectedFailures(const std::optional<StoreError> &failures)
{
    if (failures)
        return StoreResult<Unit>::fail(*failures);
    return storeOk();
}

// Every directory is tried, also after another was refused.
StoreResult<Unit> removeOwnerDirectories(const QList<OwnerDirectory> &directories)
{
    std::optional<StoreError> failures;
    for (const OwnerDirectory &d : directories) {
        if (auto r = removeDirectoryInside(d.root, d.directory, d.refusal); !r)
            collectFailure(failures, r.error());
    }
    return collectedFailures(failures);
}

// Takes the waits by value, so the callbacks live in this coroutine while the tasks they returned
// are running. The saved-course wait starts only once the metadata wait has finished.
QCoro::Task<> awaitOwnerOperations(OwnerId owner, OwnerOperationWaits waits)
{
    if (waits.metadataOperations) {
        QCoro::Task<> pending = waits.metadataOperations(owner);
        co_await std::move(pending);
    }
    if (waits.savedCourseOperations) {
        QCoro::Task<> pending = waits.savedCourseOperations(owner);
        co_await std::move(pending);
    }
}

} // namespace

StoreResult<Unit> OwnerCacheService::deleteRows(ObjectStore &store, OwnerId ownerStudentId)
{
    // The one condition serves every collection in the list, so each of them needs an
    // "ownerStudentId" column.
    QueryDefinition ofOwner;
    ofOwner.conditions.append({QStringLiteral("\"ownerStudentId\" = ?"), {QueryValue(ownerStudentId.value())}});
    for (const CollectionSchemaInfo *collection : ownerScopedCollections()) {
        // Stopping at the first failure is enough: handing it back from the transaction body rolls
        // back the collections already cleared.
        if (auto r = store.deleteRows(*collection, ofOwner); !r)
            return StoreResult<Unit>::fail(r.error());
    }
    return storeOk();
}

namespace {
// Blocks on the file system.
StoreResult<Unit> removeInsideAppData(const QString &directory)
{
    if (!fileEntryExists(directory))
        return storeOk();
    auto root = getAppDataDirectory();
    if (!root)
        return StoreResult<Unit>::fail(root.error());
    return removeDirectoryInside(root.value(), directory, kOutsideAppData);
}
} // namespace

QCoro::Task<StoreResult<Unit>> OwnerCacheService::deleteDirectoryInsideAppData(QString directory)
{
    if (!fileEntryExists(directory))
        co_return storeOk();
    // The path is captured by copy because the work runs on another thread.
    auto removing = runOffThread([directory]() { return removeInsideAppData(directory); });
    StoreResult<Unit> removed = co_await std::move(removing);
    co_return removed;
}

QCoro::Task<StoreResult<Unit>> OwnerCacheService::deleteOwnerData(std::shared_ptr<ObjectStore> store,
                                                                  OwnerId ownerStudentId, OwnerOperationWaits waits)
{
    if (!ownerStudentId.isSet())
        co_return storeOk();
    QCoro::Task<> waiting = awaitOwnerOperations(ownerStudentId, std::move(waits));
    co_await std::move(waiting);

    std::optional<StoreError> failures;
    // The transaction opens and ends without a co_await inside it, so no other work on this thread
    // can run while it is open.
    if (store) {
        StoreResult<Unit> rows = store->writeTxn([&]() { return deleteRows(*store, ownerStudentId); });
        if (!rows)
            collectFailure(failures, rows.error());
    }

    auto directories = ownerDirectories(ownerStudentId);
    if (!directories) {
        collectFailure(failures, directories.error());
        co_return collectedFailures(failures);
    }
    const QList<OwnerDirectory> list = directories.value();
    auto removing = runOffThread([list]() { return removeOwnerDirectories(list); });
    StoreResult<Unit> removed = co_await std::move(removing);
    if (!removed)
        collectFailure(failures, removed.error());
    co_return collectedFailures(failures);
}

StoreResult<Unit> OwnerCacheService::clearOwnerlessCache(const std::shared_ptr<ObjectStore> &store)
{
    auto record = store->collection<DatabaseMaintenance>().get(1);
    if (!record)
        return StoreResult<Unit>::fail(record.error());
    // A missing record counts as version 0, so both clean-up steps are due.
    const qint64 version = record.value() ? record.value()->ownerCleanupVersion : 0;
    if (version >= 2)
        return storeOk();

    // The directory goes before the transaction that records it. If the run ends in between, the
    // old version remains and the next open tries again; a directory already gone then counts as
    // removed.
    bool legacyRemoved = false;
    if (auto legacy = getLegacyOfflineCoursesDirectory(); legacy) {
        const StoreResult<Unit> removed = removeInsideAppData(legacy.value());
        legacyRemoved = bool(removed);
        if (!removed)
            qCDebug(lcStorage) << "legacy offline courses stay for now:" << removed.error().toString();
    }

    StoreResult<Unit> written = store->writeTxn([&]() -> StoreResult<Unit> {
        auto current = store->collection<DatabaseMaintenance>().get(1);
        if (!current)
            return StoreResult<Unit>::fail(current.error());
        // Starting from the stored record keeps its other fields when it is put back.
        DatabaseMaintenance maintenance = current.value().value_or(DatabaseMaintenance{});
        if (maintenance.ownerCleanupVersion >= 2)
            return storeOk();
        if (maintenance.ownerCleanupVersion < 1) {
            if (auto r = deleteRows(*store, OwnerId()); !r)
                return r;
        }
        maintenance.id = 1;
        // From version 0 with a failed directory removal, the rows go and 1 is stored. The next
        // open skips the rows, retries the directory and stores 2 on success; later opens return
        // early.
        maintenance.ownerCleanupVersion = legacyRemoved ? 2 : 1;
        auto put = store->collection<DatabaseMaintenance>().put(maintenance);
        if (!put)
            return StoreResult<Unit>::fail(put.error());
        return storeOk();
    });
    return written;
}

} // namespace kelmor
