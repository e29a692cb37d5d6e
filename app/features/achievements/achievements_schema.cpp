/*
 * Describes to the object store how portfolio rows are kept: the collection name, the id member,
 * the stored members under their property names, and the indexes. Each description is built on the
 * first call of its schema() and handed out by reference from then on. The property names are
 * plain text which the query classes in the header repeat, so the compiler does not notice when a
 * rename is made in one place only.
 */
#include "features/achievements/achievements_schema.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

const CollectionSchema<AchievementDirection> &AchievementDirection::schema()
{
    // Initialised once, even if several threads make the first call, and alive until the program
    // ends, so callers may keep the reference. The id goes to the builder's constructor and is not
    // listed again as a property. A new struct member takes part in operator== at once, but is
    // described here only after a property line is added for it.
    static const CollectionSchema<AchievementDirection> schema =
        CollectionSchemaBuilder<AchievementDirection>(QStringLiteral("AchievementDirection"), &AchievementDirection::id)
            .property<&AchievementDirection::anketaUrl>(QStringLiteral("anketaUrl"))
            .property<&AchievementDirection::approvalPeriod>(QStringLiteral("approvalPeriod"))
            .property<&AchievementDirection::directionId>(QStringLiteral("directionId"))
            .property<&AchievementDirection::isPgasAccepting>(QStringLiteral("isPgasAccepting"))
            .property<&AchievementDirection::name>(QStringLiteral("name"))
            .property<&AchievementDirection::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&AchievementDirection::pgasRequestId>(QStringLiteral("pgasRequestId"))
            .property<&AchievementDirection::pgasScore>(QStringLiteral("pgasScore"))
            .property<&AchievementDirection::ratingPeriod>(QStringLiteral("ratingPeriod"))
            .property<&AchievementDirection::submissionPeriod>(QStringLiteral("submissionPeriod"))
            .property<&AchievementDirection::totalScore>(QStringLiteral("totalScore"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .index(QStringLiteral("directionId_ownerStudentId"),
                   {QStringLiteral("directionId"), QStringLiteral("ownerStudentId")}, true, true)
            .build();
    return schema;
}

const CollectionSchema<Achievement> &Achievement::schema()
{
    // The compound index pairs workId with the owner, so work 7 of one student and work 7 of
    // another have different keys. directionId and dateStart must keep exactly these names,
    // because AchievementQuery filters and sorts by them as text.
    static const CollectionSchema<Achievement> schema =
        CollectionSchemaBuilder<Achievement>(QStringLiteral("Achievement"), &Achievement::id)
            .property<&Achievement::contestName>(QStringLiteral("contestName"))
            .property<&Achievement::criterion>(QStringLiteral("criterion"))
            .property<&Achievement::dateEnd>(QStringLiteral("dateEnd"))
            .property<&Achievement::dateStart>(QStringLiteral("dateStart"))
            .property<&Achievement::directionId>(QStringLiteral("directionId"))
            .property<&Achievement::documentUrl>(QStringLiteral("documentUrl"))
            .property<&Achievement::isActive>(QStringLiteral("isActive"))
            .property<&Achievement::note>(QStringLiteral("note"))
            .property<&Achievement::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&Achievement::score>(QStringLiteral("score"))
            .property<&Achievement::status>(QStringLiteral("status"))
            .property<&Achievement::subCriterion>(QStringLiteral("subCriterion"))
            .property<&Achievement::workId>(QStringLiteral("workId"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .index(QStringLiteral("workId_ownerStudentId"), {QStringLiteral("workId"), QStringLiteral("ownerStudentId")},
                   true, true)
            .build();
    return schema;
}



} // namespace kelmor
