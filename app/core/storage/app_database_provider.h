#pragma once

#include "core/storage/collection_schema.h"

#include <QList>

namespace kelmor {

// The 17 collections of the application's store, in the order the store opens them:
// DatabaseMaintenance first, CourseSemesterEntity last.
const QList<const storage::CollectionSchemaInfo *> &appCollectionSchemas();

} // namespace kelmor
