/*
 * Describes to the object store how a study plan row is saved, by pairing each stored property
 * name with a member of the struct. The repository's queries rely on this description when they
 * filter by owner and sort by id.
 */
#include "features/education/education_schema.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

// The schema is a function-local static: it is built on the first call, with initialisation that
// is thread-safe in C++, and later calls return the same object. The returned reference therefore
// stays valid for the rest of the program and callers need not copy it.
const CollectionSchema<StudyPlanItem> &StudyPlanItem::schema()
{
    // The id member is passed to the builder itself and not listed as a property. A new field of
    // the struct needs its own property line here as well as a read in studyPlanItemFromJson().
    // The index on ownerStudentId matches the filter used by both the local read and the
    // replacement of rows, so its name must stay the same as the property's.
    static const CollectionSchema<StudyPlanItem> schema =
        CollectionSchemaBuilder<StudyPlanItem>(QStringLiteral("StudyPlanItem"), &StudyPlanItem::id)
            .property<&StudyPlanItem::alternativeCode>(QStringLiteral("alternativeCode"))
            .property<&StudyPlanItem::baseStudyPlanId>(QStringLiteral("baseStudyPlanId"))
            .property<&StudyPlanItem::baseStudyPlanSubjectId>(QStringLiteral("baseStudyPlanSubjectId"))
            .property<&StudyPlanItem::blockName>(QStringLiteral("blockName"))
            .property<&StudyPlanItem::componentName>(QStringLiteral("componentName"))
            .property<&StudyPlanItem::componentOrder>(QStringLiteral("componentOrder"))
            .property<&StudyPlanItem::componentSName>(QStringLiteral("componentSName"))
            .property<&StudyPlanItem::cycleName>(QStringLiteral("cycleName"))
            .property<&StudyPlanItem::cycleSName>(QStringLiteral("cycleSName"))
            .property<&StudyPlanItem::cycleType>(QStringLiteral("cycleType"))
            .property<&StudyPlanItem::dictComponentId>(QStringLiteral("dictComponentId"))
            .property<&StudyPlanItem::dictCycleId>(QStringLiteral("dictCycleId"))
            .property<&StudyPlanItem::hoursLab>(QStringLiteral("hoursLab"))
            .property<&StudyPlanItem::hoursLec>(QStringLiteral("hoursLec"))
            .property<&StudyPlanItem::hoursPrac>(QStringLiteral("hoursPrac"))
            .property<&StudyPlanItem::hoursSelfWork>(QStringLiteral("hoursSelfWork"))
            .property<&StudyPlanItem::hoursTotal>(QStringLiteral("hoursTotal"))
            .property<&StudyPlanItem::investment>(QStringLiteral("investment"))
            .property<&StudyPlanItem::kafedraName>(QStringLiteral("kafedraName"))
            .property<&StudyPlanItem::kafedraNameFull>(QStringLiteral("kafedraNameFull"))
            .property<&StudyPlanItem::numBySelect>(QStringLiteral("numBySelect"))
            .property<&StudyPlanItem::numSemestr>(QStringLiteral("numSemestr"))
            .property<&StudyPlanItem::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&StudyPlanItem::subjectName>(QStringLiteral("subjectName"))
            .property<&StudyPlanItem::subjectType>(QStringLiteral("subjectType"))
            .property<&StudyPlanItem::subjectTypeControlName>(QStringLiteral("subjectTypeControlName"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .build();
    return schema;
}


} // namespace kelmor
