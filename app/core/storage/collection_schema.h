#pragma once

#include "core/storage/value_codec.h"

#include <QList>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kelmor::storage {

enum class PropertyKind { Integer, Double, Bool, Text, DateTime, EmbeddedList };

struct PropertyInfo {
    QString name;
    PropertyKind kind = PropertyKind::Integer;
    bool nullable = false;
    bool required = false; // non-nullable without a default: set before the first put
    bool derived = false;  // computed from the object on every write, never read back
};

struct IndexInfo {
    QString name;
    QStringList properties; // in key order
    bool unique = false;
    bool replace = false; // on conflict: the stored row is deleted and the new one kept
    // The value of the first key property that stands for "no key": rows holding it
    // never take part in the unique rule, so absent keys never make rows collapse.
    QueryValue absentKey;
};

// What the database needs to know of a collection: its name, its properties in index
// order (sorted by name, character code by character code) and its indexes.
struct CollectionSchemaInfo {
    QString name;
    QList<PropertyInfo> properties;
    QList<IndexInfo> indexes;

    int propertyIndex(QStringView property) const;
    const PropertyInfo &property(QStringView property) const; // a programming error when unknown
};

// The typed side of a collection: how each property is written and read.
template <typename T>
struct CollectionSchema : CollectionSchemaInfo {
    struct Access {
        void (*write)(const T &, RowWriter &) = nullptr;
        void (*read)(T &, const RowReader &) = nullptr; // null for derived properties
        bool (*isSet)(const T &) = nullptr;              // false while a required value is unset
    };
    std::vector<Access> access; // parallel to `properties`
    qint64 T::*id = nullptr;
};

// An object type that lives only inside a list property of its parent row.
template <typename E>
struct EmbeddedSchema {
    struct Property {
        std::string name;
        PropertyKind kind = PropertyKind::Integer;
        bool nullable = false;
        bool required = false;
        void (*toJson)(const E &, JsonWriter &) = nullptr;
        // `value` is null when the stored element lacks the property.
        void (*fromJson)(E &, const QJsonValue *value) = nullptr;
        bool (*isSet)(const E &) = nullptr;
    };
    QString name;
    std::vector<Property> properties; // in index order
};

// The query type of a collection; collections with generated helpers specialise it.
template <typename T, typename Self>
class QueryBuilder;
template <typename T>
class BasicQuery;
template <typename T>
struct QueryTraits {
    using Query = BasicQuery<T>;
};

} // namespace kelmor::storage
