/*
 * Builds the storage description of a UserProfile: the collection's name, the member that serves
 * as its id, a stored name for each other data member, and three indexes. The builder chain runs
 * once, on the first call of schema(), and later calls hand out a reference to the same finished
 * object. The names given to index() are stored property names, so they have to match names
 * registered by the property lines above them.
 */
#include "features/profile/profile_schema.h"

#include "core/storage/schema_builder.h"

namespace kelmor {

using namespace storage;

const CollectionSchema<UserProfile> &UserProfile::schema()
{
    // A function-local static is initialised once even when several threads make the first call
    // together. A member added to the struct reaches the schema only through a property line of
    // its own here. The stored name is a separate literal from the member pointer, so renaming a
    // member in C++ leaves the stored name as it was as long as the literal is kept.
    static const CollectionSchema<UserProfile> schema =
        CollectionSchemaBuilder<UserProfile>(QStringLiteral("UserProfile"), &UserProfile::id)
            .property<&UserProfile::academicStatus>(QStringLiteral("academicStatus"))
            .property<&UserProfile::course>(QStringLiteral("course"))
            .property<&UserProfile::courseNum>(QStringLiteral("courseNum"))
            .property<&UserProfile::email>(QStringLiteral("email"))
            .property<&UserProfile::faculty>(QStringLiteral("faculty"))
            .property<&UserProfile::firstName>(QStringLiteral("firstName"))
            .property<&UserProfile::group>(QStringLiteral("group"))
            .property<&UserProfile::kafedra>(QStringLiteral("kafedra"))
            .property<&UserProfile::lastName>(QStringLiteral("lastName"))
            .property<&UserProfile::middleName>(QStringLiteral("middleName"))
            .property<&UserProfile::ownerStudentId>(QStringLiteral("ownerStudentId"))
            .property<&UserProfile::photoFetchedAt>(QStringLiteral("photoFetchedAt"))
            .property<&UserProfile::photoLastAttemptAt>(QStringLiteral("photoLastAttemptAt"))
            .property<&UserProfile::photoUrl>(QStringLiteral("photoUrl"))
            .property<&UserProfile::qualification>(QStringLiteral("qualification"))
            .property<&UserProfile::semestrNum>(QStringLiteral("semestrNum"))
            .property<&UserProfile::specialty>(QStringLiteral("specialty"))
            .property<&UserProfile::specialtyCode>(QStringLiteral("specialtyCode"))
            .property<&UserProfile::standardName>(QStringLiteral("standardName"))
            .property<&UserProfile::studentNumber>(QStringLiteral("studentNumber"))
            .property<&UserProfile::studyDurationMonth>(QStringLiteral("studyDurationMonth"))
            .property<&UserProfile::studyDurationYears>(QStringLiteral("studyDurationYears"))
            .property<&UserProfile::studyForm>(QStringLiteral("studyForm"))
            .property<&UserProfile::studyFormTypeName>(QStringLiteral("studyFormTypeName"))
            .property<&UserProfile::wasTutorialShown>(QStringLiteral("wasTutorialShown"))
            .index(QStringLiteral("ownerStudentId"), {QStringLiteral("ownerStudentId")})
            // Not unique: the row's id already is the owner, and two students whose cards
            // carry the same (or no) record-book number keep their own profiles.
            .index(QStringLiteral("studentNumber"), {QStringLiteral("studentNumber")})
            .index(QStringLiteral("wasTutorialShown"), {QStringLiteral("wasTutorialShown")})
            .build();
    return schema;
}


} // namespace kelmor
