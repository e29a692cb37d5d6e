#pragma once

#include "core/storage/collection.h"

namespace kelmor {

// The one record of the store that belongs to no owner: how far the one-time legacy
// clean-up at store open has come. 0 (or no record): nothing done; 1: ownerless rows
// deleted; 2: ownerless rows deleted and the legacy offline-courses directory removed.
struct DatabaseMaintenance {
    qint64 id = 1;
    qint64 ownerCleanupVersion = 0;

    static const storage::CollectionSchema<DatabaseMaintenance> &schema();
};

} // namespace kelmor
