/*
 * Describes one study plan entry as a plain record and ties it to the storage layer: schema()
 * gives the storage description of the record, StudyPlanItemQuery builds on the shared owner
 * query, and the QueryTraits specialization lets generic storage code get from the record type to
 * that query.
 */
#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"

#include <QString>

#include <optional>

namespace kelmor {

// One entry of an owner's study plan; every value but the owner may be absent.
struct StudyPlanItem {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    std::optional<qint64> alternativeCode;
    std::optional<qint64> baseStudyPlanId;
    std::optional<qint64> baseStudyPlanSubjectId;
    std::optional<QString> blockName;
    std::optional<QString> componentName;
    std::optional<qint64> componentOrder;
    std::optional<QString> componentSName;
    std::optional<QString> cycleName;
    std::optional<QString> cycleSName;
    std::optional<qint64> cycleType;
    std::optional<qint64> dictComponentId;
    std::optional<qint64> dictCycleId;
    std::optional<qint64> hoursLab;
    std::optional<qint64> hoursLec;
    std::optional<qint64> hoursPrac;
    std::optional<qint64> hoursSelfWork;
    std::optional<qint64> hoursTotal;
    std::optional<double> investment;
    std::optional<QString> kafedraName;
    std::optional<QString> kafedraNameFull;
    std::optional<QString> numBySelect;
    std::optional<qint64> numSemestr;
    std::optional<QString> subjectName;
    std::optional<qint64> subjectType;
    std::optional<QString> subjectTypeControlName;

    static const storage::CollectionSchema<StudyPlanItem> &schema();
    // Compares every field, id included, so two entries with the same content but different ids
    // are unequal, and an absent value differs from a present zero or empty text.
    bool operator==(const StudyPlanItem &) const = default;
};

class StudyPlanItemQuery : public storage::OwnerQuery<StudyPlanItem, StudyPlanItemQuery> {
public:
    using OwnerQuery::OwnerQuery;
};

namespace storage {
// Must be visible wherever QueryTraits<StudyPlanItem> is used; otherwise the primary template
// would be chosen there.
template <>
struct QueryTraits<StudyPlanItem> {
    using Query = StudyPlanItemQuery;
};
} // namespace storage

} // namespace kelmor
