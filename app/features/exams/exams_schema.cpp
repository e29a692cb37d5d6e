/*
 * Describes to the object store how ExamItem is saved: which member belongs to which property
 * name, and which indexes exist. The names are plain strings that queries repeat, as ExamItemQuery
 * does with "semesterNumber", so renaming one means changing both places.
 */
#include "features/exams/exams_schema.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

const CollectionSchema<ExamItem> &ExamItem::schema()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid; C++ makes this initialisation thread-safe. A member added to ExamItem becomes part of
    // the schema only with a property line of its own, and the indexes refer to properties by the
    // same strings.
    static const CollectionSchema<ExamItem> schema =
        CollectionSchemaBuilder<ExamItem>(QStringLiteral("ExamItem"), &ExamItem::id)
            .property<&ExamItem::buildingName>(QStringLiteral("buildingName"))
            .property<&ExamItem::examDate>(QStringLiteral("examDate"))
            .property<&ExamItem::location>(QStringLiteral("location"))
            .property<&ExamItem::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&ExamItem::roomName>(QStringLiteral("roomName"))
            .property<&ExamItem::semesterNumber>(QStringLiteral("semesterNumber"))
            .property<&ExamItem::sessionBegin>(QStringLiteral("sessionBegin"))
            .property<&ExamItem::sessionEnd>(QStringLiteral("sessionEnd"))
            .property<&ExamItem::subjectKafedra>(QStringLiteral("subjectKafedra"))
            .property<&ExamItem::subjectName>(QStringLiteral("subjectName"))
            .property<&ExamItem::teacherFio>(QStringLiteral("teacherFio"))
            .property<&ExamItem::workPlanSubjectItemId>(QStringLiteral("workPlanSubjectItemId"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            .index(QStringLiteral("workPlanSubjectItemId_ownerStudentId_semesterNumber"),
                   {QStringLiteral("workPlanSubjectItemId"), QStringLiteral("ownerStudentId"),
                    QStringLiteral("semesterNumber")},
                   true, true)
            .index(QStringLiteral("semesterNumber"), {QStringLiteral("semesterNumber")})
            .build();
    return schema;
}


} // namespace kelmor
