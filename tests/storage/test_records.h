#pragma once

// A collection with every value kind, for the tests of the collection layer.

#include "core/storage/collection.h"
#include "core/storage/required.h"
#include "core/time/date_time.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor::storage::fixtures {

struct Bolt {
    Required<QString> thread;
    std::optional<double> torque;
    static const EmbeddedSchema<Bolt> &embeddedSchema();
    bool operator==(const Bolt &) const = default;
};

struct Part {
    std::optional<QString> label;
    Required<qint64> size;
    std::optional<DateTime> fittedAt;
    bool spare = false;
    QList<Bolt> bolts;
    static const EmbeddedSchema<Part> &embeddedSchema();
    bool operator==(const Part &) const = default;
};

struct Gadget {
    qint64 id = kAutoIncrement;
    OwnerId ownerStudentId;
    Required<QString> code;
    std::optional<QString> note;
    std::optional<qint64> count;
    double ratio = 0;
    std::optional<double> score;
    bool flag = false;
    std::optional<bool> maybe;
    std::optional<DateTime> seenAt;
    DateTime madeAt;
    Required<qint64> serial;
    QList<Part> parts;

    static const CollectionSchema<Gadget> &schema();
    bool operator==(const Gadget &) const = default;
};

// The upper-case form of the note, kept in its own column on every write.
QString gadgetShout(const Gadget &gadget);

// Another collection, to see that watches of one ignore commits of the other.
struct Widget {
    qint64 id = kAutoIncrement;
    OwnerId ownerStudentId;
    qint64 size = 0;
    static const CollectionSchema<Widget> &schema();
};

QList<const CollectionSchemaInfo *> testSchemas();

} // namespace kelmor::storage::fixtures
