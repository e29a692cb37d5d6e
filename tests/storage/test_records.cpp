/*
 * Defines the schemas that tie the fixture records to their stored column names. Each schema is a
 * function-local static, built on the first call and shared afterwards, so references and pointers
 * to it stay valid while tests run. Gadget covers the value kinds and nests Part, which nests
 * Bolt; Widget is a small second collection, and testSchemas() gathers the two collections.
 */
#include "test_records.h"

#include "core/storage/schema_builder.h"

namespace kelmor::storage::fixtures {

const EmbeddedSchema<Bolt> &Bolt::embeddedSchema()
{
    // The properties are registered in a different order from the struct's members, so each member
    // pointer has to be paired with its own name rather than matched by position.
    static const EmbeddedSchema<Bolt> schema = EmbeddedSchemaBuilder<Bolt>(QStringLiteral("Bolt"))
                                                   .property<&Bolt::torque>("torque")
                                                   .property<&Bolt::thread>("thread")
                                                   .build();
    return schema;
}

const EmbeddedSchema<Part> &Part::embeddedSchema()
{
    static const EmbeddedSchema<Part> schema = EmbeddedSchemaBuilder<Part>(QStringLiteral("Part"))
                                                   .property<&Part::label>("label")
                                                   .property<&Part::size>("size")
                                                   .property<&Part::fittedAt>("fittedAt")
                                                   .property<&Part::spare>("spare")
                                                   .property<&Part::bolts>("bolts")
                                                   .build();
    return schema;
}

// A missing note and an empty one both give an empty string; "abc" gives "ABC".
QString gadgetShout(const Gadget &gadget)
{
    return gadget.note.value_or(QString()).toUpper();
}

const CollectionSchema<Gadget> &Gadget::schema()
{
    // The id goes to the builder itself and is not registered as a property. "shout" has no member
    // in Gadget: its value comes from gadgetShout(), so it depends on the note alone.
    static const CollectionSchema<Gadget> schema =
        CollectionSchemaBuilder<Gadget>(QStringLiteral("Gadget"), &Gadget::id)
            .property<&Gadget::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&Gadget::code>(QStringLiteral("code"))
            .property<&Gadget::note>(QStringLiteral("note"))
            .property<&Gadget::count>(QStringLiteral("count"))
            .property<&Gadget::ratio>(QStringLiteral("ratio"))
            .property<&Gadget::score>(QStringLiteral("score"))
            .property<&Gadget::flag>(QStringLiteral("flag"))
            .property<&Gadget::maybe>(QStringLiteral("maybe"))
            .property<&Gadget::seenAt>(QStringLiteral("seenAt"))
            .property<&Gadget::madeAt>(QStringLiteral("madeAt"))
            .property<&Gadget::serial>(QStringLiteral("serial"))
            .property<&Gadget::parts>(QStringLiteral("parts"))
            .derivedText<&gadgetShout>(QStringLiteral("shout"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .index(QStringLiteral("code_ownerStudentId"), {QStringLiteral("code"), QStringLiteral("ownerStudentId")},
                   true, true, QueryValue(QString()))
            .index(QStringLiteral("serial_ownerStudentId"),
                   {QStringLiteral("serial"), QStringLiteral("ownerStudentId")}, true, true, QueryValue(qint64(0)))
            .build();
    return schema;
}

const CollectionSchema<Widget> &Widget::schema()
{
    // Shares the ownerStudentId index name with Gadget, so index names have to be distinct only
    // within a collection.
    static const CollectionSchema<Widget> schema =
        CollectionSchemaBuilder<Widget>(QStringLiteral("Widget"), &Widget::id)
            .property<&Widget::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&Widget::size>(QStringLiteral("size"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .build();
    return schema;
}

QList<const CollectionSchemaInfo *> testSchemas()
{
    // Taking the addresses builds both schemas if they do not exist yet. The pointers refer to
    // statics, so the caller must not delete them. Part and Bolt are absent because they are
    // embedded in a Gadget and have no collection of their own.
    return {&Gadget::schema(), &Widget::schema()};
}

} // namespace kelmor::storage::fixtures
