/*
 * Declares the stored semester row and a typed query over it, with QueryTraits tying the two
 * together so that generic storage code can get from the entity to its query class.
 */
#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"

#include <QString>

#include <optional>

namespace kelmor {

// One semester of an owner.
struct CourseSemesterEntity {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    qint64 numSemester = 0; // at least 1 in every stored row
    std::optional<qint64> numCourse;
    std::optional<QString> blockName;

    static const storage::CollectionSchema<CourseSemesterEntity> &schema();
    bool operator==(const CourseSemesterEntity &) const = default;
};

class CourseSemesterEntityQuery : public storage::OwnerQuery<CourseSemesterEntity, CourseSemesterEntityQuery> {
public:
    using OwnerQuery::OwnerQuery;

    // The text must equal the property name registered in schema(), because the compiler checks
    // member pointers but not strings.
    storage::PropertyQuery<CourseSemesterEntity, qint64> numSemesterProperty() const
    {
        return property<qint64>(QStringLiteral("numSemester"));
    }
};

namespace storage {
template <>
struct QueryTraits<CourseSemesterEntity> {
    using Query = CourseSemesterEntityQuery;
};
} // namespace storage

} // namespace kelmor
