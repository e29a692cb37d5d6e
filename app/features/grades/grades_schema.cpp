/*
 * Describes how a grade subject and its attestations are laid out in the local store, tying each
 * stored property name to a struct member. Attestations have an embedded schema and no collection
 * of their own, so they are written and removed as part of their subject's row. Each schema is
 * built on the first call and the same object is returned afterwards.
 */
#include "features/grades/grades_schema.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

const EmbeddedSchema<GradeAttestation> &GradeAttestation::embeddedSchema()
{
    // A function-local static is initialised once, even with concurrent first calls, and the
    // returned reference stays valid until program exit.
    static const EmbeddedSchema<GradeAttestation> schema =
        EmbeddedSchemaBuilder<GradeAttestation>(QStringLiteral("GradeAttestation"))
            .property<&GradeAttestation::maximumBall>("maximumBall")
            .property<&GradeAttestation::minimumBall>("minimumBall")
            .property<&GradeAttestation::numAttestation>("numAttestation")
            .property<&GradeAttestation::resultBall>("resultBall")
            .build();
    return schema;
}

const CollectionSchema<GradeSubject> &GradeSubject::schema()
{
    // The id is given to the builder apart from the other properties. Indexes refer to properties
    // by text, as does the semester filter in GradeSubjectQuery, so a renamed property must be
    // changed in those places too. The three-part index makes item, owner and semester together
    // the identity of a subject: the same item may recur in another semester or for another owner.
    static const CollectionSchema<GradeSubject> schema =
        CollectionSchemaBuilder<GradeSubject>(QStringLiteral("GradeSubject"), &GradeSubject::id)
            .property<&GradeSubject::attestations>(QStringLiteral("attestations"))
            .property<&GradeSubject::controlType>(QStringLiteral("controlType"))
            .property<&GradeSubject::currentBall>(QStringLiteral("currentBall"))
            .property<&GradeSubject::displayMode>(QStringLiteral("displayMode"))
            .property<&GradeSubject::inMoodle>(QStringLiteral("inMoodle"))
            .property<&GradeSubject::isOutOfSession>(QStringLiteral("isOutOfSession"))
            .property<&GradeSubject::markDate>(QStringLiteral("markDate"))
            .property<&GradeSubject::markDescription>(QStringLiteral("markDescription"))
            .property<&GradeSubject::markIcon>(QStringLiteral("markIcon"))
            .property<&GradeSubject::markValue>(QStringLiteral("markValue"))
            .property<&GradeSubject::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&GradeSubject::semesterNumber>(QStringLiteral("semesterNumber"))
            .property<&GradeSubject::subjectName>(QStringLiteral("subjectName"))
            .property<&GradeSubject::totalBall>(QStringLiteral("totalBall"))
            .property<&GradeSubject::totalBallExam>(QStringLiteral("totalBallExam"))
            .property<&GradeSubject::workplanSubjectItemId>(QStringLiteral("workplanSubjectItemId"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            // Subjects without a work-plan item (0) never replace each other.
            .index(QStringLiteral("workplanSubjectItemId_ownerStudentId_semesterNumber"),
                   {QStringLiteral("workplanSubjectItemId"), QStringLiteral("ownerStudentId"),
                    QStringLiteral("semesterNumber")},
                   true, true, QueryValue(qint64(0)))
            .index(QStringLiteral("semesterNumber"), {QStringLiteral("semesterNumber")})
            .build();
    return schema;
}


} // namespace kelmor
