#pragma once

#include "core/storage/collection_schema.h"

#include <QList>

namespace kelmor::storage {

// The collections of the application's store. The store's own maintenance record comes
// first; the features declare the rest once, at load time, from one place above this
// layer (features/app_collections.cpp), so that storage never names a feature's type.
struct AppCollections {
    // Every feature collection, in the order the store opens them.
    QList<const CollectionSchemaInfo *> all;
    // The collections whose rows belong to one owner ("ownerStudentId"), in the order
    // their rows are deleted when that owner's data goes.
    QList<const CollectionSchemaInfo *> ownerScoped;
};

// Installs the features' collections; returns true so that it can initialise a constant.
// A second declaration replaces the first.
bool declareAppCollections(AppCollections collections);

// The maintenance record followed by the declared collections.
const QList<const CollectionSchemaInfo *> &appCollectionSchemas();
const QList<const CollectionSchemaInfo *> &ownerScopedCollections();

} // namespace kelmor::storage
