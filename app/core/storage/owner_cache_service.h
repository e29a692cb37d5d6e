#pragma once

#include "core/storage/store_error.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace kelmor {

namespace storage {
class ObjectStore;
}

// Removal of cached data by owner: the one-time clean-up of rows without an owner (and of
// the legacy offline-courses directory) at store open, and the routines that deleting one
// owner's data is built on. A service without state.
class OwnerCacheService {
public:
    // Run at every store open, inside the guarded region. Kept in the DatabaseMaintenance
    // record 1: below version 2 the legacy directory is deleted (a failure only leaves the
    // version at 1), below version 1 the rows of owner 0; then the version becomes 2 when
    // the directory is gone, else 1.
    static QCoro::Task<storage::StoreResult<Unit>> clearOwnerlessCache(std::shared_ptr<storage::ObjectStore> store);

    // Deletes the owner's rows of the 16 owner-scoped collections. Runs inside a write
    // transaction that the caller opened.
    static storage::StoreResult<Unit> deleteRows(storage::ObjectStore &store, qint64 ownerStudentId);

    // Deletes a directory inside the application data directory (off the UI thread); a
    // directory that does not exist is fine. Anything else, the data directory itself, and
    // a path that reaches elsewhere through a link are refused with the state error
    // "Refusing to delete a directory outside app data".
    static QCoro::Task<storage::StoreResult<Unit>> deleteDirectoryInsideAppData(QString directory);
};

} // namespace kelmor
