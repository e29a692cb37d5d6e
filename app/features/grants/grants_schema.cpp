/*
 * Describes the three grant row types to the local store. Each schema() lists the stored
 * properties of one type, pairing a property name with the member that holds it, and adds an index
 * on the owner so that one student's rows can be found without a full scan. The queries in the
 * header sort by these names as plain text, so a renamed property must be renamed there too.
 */
#include "features/grants/grants_schema.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

// The function-local static is built on the first call, which C++ makes safe across threads, and
// the returned reference stays valid until the program ends.
const CollectionSchema<GrantAssignment> &GrantAssignment::schema()
{
    // The id goes to the builder apart from the properties, as the row's key. A new member needs
    // its own line in this chain: operator== would compare it without one, but the schema would
    // not describe it.
    static const CollectionSchema<GrantAssignment> schema =
        CollectionSchemaBuilder<GrantAssignment>(QStringLiteral("GrantAssignment"), &GrantAssignment::id)
            .property<&GrantAssignment::cost>(QStringLiteral("cost"))
            .property<&GrantAssignment::dateEnd>(QStringLiteral("dateEnd"))
            .property<&GrantAssignment::dateStart>(QStringLiteral("dateStart"))
            .property<&GrantAssignment::direction>(QStringLiteral("direction"))
            .property<&GrantAssignment::grantId>(QStringLiteral("grantId"))
            .property<&GrantAssignment::name>(QStringLiteral("name"))
            .property<&GrantAssignment::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&GrantAssignment::status>(QStringLiteral("status"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .build();
    return schema;
}

const CollectionSchema<GrantPayment> &GrantPayment::schema()
{
    static const CollectionSchema<GrantPayment> schema =
        CollectionSchemaBuilder<GrantPayment>(QStringLiteral("GrantPayment"), &GrantPayment::id)
            .property<&GrantPayment::cost>(QStringLiteral("cost"))
            .property<&GrantPayment::direction>(QStringLiteral("direction"))
            .property<&GrantPayment::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&GrantPayment::paymentDate>(QStringLiteral("paymentDate"))
            .property<&GrantPayment::paymentId>(QStringLiteral("paymentId"))
            .property<&GrantPayment::type>(QStringLiteral("type"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .build();
    return schema;
}

const CollectionSchema<GrantCandidate> &GrantCandidate::schema()
{
    // The index name and the property it covers are separate arguments that happen to have the
    // same text here; the list form would allow several properties.
    static const CollectionSchema<GrantCandidate> schema =
        CollectionSchemaBuilder<GrantCandidate>(QStringLiteral("GrantCandidate"), &GrantCandidate::id)
            .property<&GrantCandidate::candidateId>(QStringLiteral("candidateId"))
            .property<&GrantCandidate::category>(QStringLiteral("category"))
            .property<&GrantCandidate::dateEnd>(QStringLiteral("dateEnd"))
            .property<&GrantCandidate::journalDate>(QStringLiteral("journalDate"))
            .property<&GrantCandidate::name>(QStringLiteral("name"))
            .property<&GrantCandidate::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .build();
    return schema;
}




} // namespace kelmor
