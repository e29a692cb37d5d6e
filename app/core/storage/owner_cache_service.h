#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/store_error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace kelmor {

namespace storage {
class ObjectStore;
}

// What deleting an owner's data waits for first: the owner's pending Moodle metadata reads
// and writes, and the owner's running saved-course operations (download, export, import,
// deletion). Either may be empty.
struct OwnerOperationWaits {
    std::function<QCoro::Task<>(OwnerId)> metadataOperations;
    std::function<QCoro::Task<>(OwnerId)> savedCourseOperations;
};

// Removal of cached data by owner: the one-time clean-up of rows without an owner (and of
// the legacy offline-courses directory) at store open, and the routines that deleting one
// owner's data is built on. A service without state.
class OwnerCacheService {
public:
    // Run at every store open, inside the guarded region. Kept in the DatabaseMaintenance
    // record 1: below version 2 the legacy directory is deleted (a failure only leaves the
    // version at 1), below version 1 the rows of owner 0; then the version becomes 2 when
    // the directory is gone, else 1. Blocks on the database and the file system: the
    // store's open runs it off the UI thread, on the thread that opens the store.
    static storage::StoreResult<Unit> clearOwnerlessCache(const std::shared_ptr<storage::ObjectStore> &store);

    // Deletes everything cached for one owner, step by step, each awaited before the next:
    // waits for the owner's pending work; in one write transaction, the owner's rows of
    // every owner-scoped collection; then the owner's offline courses, Moodle metadata,
    // course exports and download cache directories, each only when its path, links
    // resolved, is exactly that owner's directory under its root. An owner of 0 or less
    // has nothing: the call completes at once. Every step runs also when one before it
    // failed (the rows stay when their transaction fails, the directories go all the
    // same); the result is the first failure with the messages of the later ones joined
    // to it. Without a store (it could not be opened) only the directories go.
    static QCoro::Task<storage::StoreResult<Unit>> deleteOwnerData(std::shared_ptr<storage::ObjectStore> store,
                                                                   OwnerId ownerStudentId,
                                                                   OwnerOperationWaits waits = {});

    // Deletes the owner's rows of the 16 owner-scoped collections. Runs inside a write
    // transaction that the caller opened.
    static storage::StoreResult<Unit> deleteRows(storage::ObjectStore &store, OwnerId ownerStudentId);

    // Deletes a directory inside the application data directory (off the UI thread); a
    // directory that does not exist is fine. Anything else, the data directory itself, and
    // a path that reaches elsewhere through a link are refused with the state error
    // "Refusing to delete a directory outside app data".
    static QCoro::Task<storage::StoreResult<Unit>> deleteDirectoryInsideAppData(QString directory);
};

} // namespace kelmor
