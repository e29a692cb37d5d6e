#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"
#include "core/storage/required.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>

namespace kelmor {

// One exam (or other scheduled assessment) of one semester of an owner.
struct ExamItem {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    // The exam's storage key, computed from its identifying fields (0 … 2147483647);
    // not the API's work-plan item id.
    storage::Required<qint64> workPlanSubjectItemId;
    qint64 semesterNumber = 0;
    storage::Required<QString> subjectName;
    std::optional<QString> subjectKafedra;
    std::optional<DateTime> sessionBegin;
    std::optional<DateTime> sessionEnd;
    std::optional<DateTime> examDate;
    std::optional<QString> roomName;
    std::optional<QString> buildingName;
    std::optional<QString> teacherFio;
    std::optional<QString> location;

    static const storage::CollectionSchema<ExamItem> &schema();
    bool operator==(const ExamItem &) const = default;
};

class ExamItemQuery : public storage::OwnerQuery<ExamItem, ExamItemQuery> {
public:
    using OwnerQuery::OwnerQuery;

    ExamItemQuery semesterNumberEqualTo(qint64 semesterNumber) const
    {
        return equalTo(QStringLiteral("semesterNumber"), semesterNumber);
    }
};

namespace storage {
template <>
struct QueryTraits<ExamItem> {
    using Query = ExamItemQuery;
};
} // namespace storage

} // namespace kelmor
