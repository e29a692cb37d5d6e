/*
 * Builds the storage description of a semester row once and gives the same object to every caller.
 * It names the id member, registers four properties and adds two indexes, one on the owner alone
 * and one on semester number plus owner.
 */
#include "features/semesters/semester_schema.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

const CollectionSchema<CourseSemesterEntity> &CourseSemesterEntity::schema()
{
    // The function-local static is initialised on the first call, even with concurrent callers,
    // and the returned reference stays valid afterwards.
    static const CollectionSchema<CourseSemesterEntity> schema =
        CollectionSchemaBuilder<CourseSemesterEntity>(QStringLiteral("CourseSemesterEntity"), &CourseSemesterEntity::id)
            .property<&CourseSemesterEntity::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&CourseSemesterEntity::numSemester>(QStringLiteral("numSemester"))
            .property<&CourseSemesterEntity::numCourse>(QStringLiteral("numCourse"))
            .property<&CourseSemesterEntity::blockName>(QStringLiteral("blockName"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .index(QStringLiteral("numSemester_ownerStudentId"),
                   {QStringLiteral("numSemester"), QStringLiteral("ownerStudentId")}, true, true)
            .build();
    return schema;
}


} // namespace kelmor
