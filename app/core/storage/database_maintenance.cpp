/*
 * Describes the maintenance record to the store as a schema with an id and one integer property,
 * built once on the first call and then shared by reference.
 */
#include "core/storage/database_maintenance.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

const CollectionSchema<DatabaseMaintenance> &DatabaseMaintenance::schema()
{
    static const CollectionSchema<DatabaseMaintenance> schema =
        CollectionSchemaBuilder<DatabaseMaintenance>(QStringLiteral("DatabaseMaintenance"), &DatabaseMaintenance::id)
            .property<&DatabaseMaintenance::ownerCleanupVersion>(QStringLiteral("ownerCleanupVersion"))
            .build();
    return schema;
}


} // namespace kelmor
