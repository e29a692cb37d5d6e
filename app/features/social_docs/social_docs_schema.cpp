/*
 * Describes how the two kinds of social request rows are stored. Both schemas come from one
 * template, so they share the same properties and indexes and differ in row type and collection
 * name.
 */
#include "features/social_docs/social_docs_schema.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

namespace {
// T must have an id and all the members named below. The indexes refer to properties by their text
// names, so a renamed property has to be changed in both places. The index on the owner alone fits
// the per-owner queries of the screen and the refresh.
template <typename T>
CollectionSchema<T> socialRequestSchema(const QString &name)
{
    return CollectionSchemaBuilder<T>(name, &T::id)
        .template property<&T::category>(QStringLiteral("category"))
        .template property<&T::dateEnd>(QStringLiteral("dateEnd"))
        .template property<&T::dateRequest>(QStringLiteral("dateRequest"))
        .template property<&T::dateStart>(QStringLiteral("dateStart"))
        .template property<&T::docId>(QStringLiteral("docId"))
        .template property<&T::grantPeriod>(QStringLiteral("grantPeriod"))
        .template property<&T::ownerStudentId>(QStringLiteral("ownerStudentId"))
        .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
        // A request id belongs to one owner; requests without an id (0) never replace
        // each other.
        .index(QStringLiteral("docId_ownerStudentId"), {QStringLiteral("docId"), QStringLiteral("ownerStudentId")},
               true, true, QueryValue(qint64(0)))
        .build();
}
} // namespace

const CollectionSchema<SocialScholarship> &SocialScholarship::schema()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; initialisation of a local static is thread-safe.
    static const CollectionSchema<SocialScholarship> schema =
        socialRequestSchema<SocialScholarship>(QStringLiteral("SocialScholarship"));
    return schema;
}

const CollectionSchema<MaterialAid> &MaterialAid::schema()
{
    static const CollectionSchema<MaterialAid> schema = socialRequestSchema<MaterialAid>(QStringLiteral("MaterialAid"));
    return schema;
}



} // namespace kelmor
