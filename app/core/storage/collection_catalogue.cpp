/*
 * Holds the process-wide list of collections that the store opens, with the maintenance schema put
 * first by both the initial value and each declaration.
 */
#include "core/storage/collection_catalogue.h"

#include "core/storage/database_maintenance.h"

namespace kelmor::storage {

namespace {

struct Catalogue {
    QList<const CollectionSchemaInfo *> all{&DatabaseMaintenance::schema()};
    QList<const CollectionSchemaInfo *> ownerScoped;
};

Catalogue &catalogue()
{
    // Built on first use, so a declaration made while other statics are still being initialised
    // already finds it constructed.
    static Catalogue instance;
    return instance;
}

} // namespace

bool declareAppCollections(AppCollections collections)
{
    Catalogue &c = catalogue();
    c.all = QList<const CollectionSchemaInfo *>{&DatabaseMaintenance::schema()} + collections.all;
    c.ownerScoped = std::move(collections.ownerScoped);
    return true;
}

const QList<const CollectionSchemaInfo *> &appCollectionSchemas()
{
    return catalogue().all;
}

const QList<const CollectionSchemaInfo *> &ownerScopedCollections()
{
    return catalogue().ownerScoped;
}

} // namespace kelmor::storage
