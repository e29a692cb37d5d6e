#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"
#include "core/storage/required.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>

namespace kelmor {

// The fields of a social request; social ones are kept as SocialScholarship, all others
// as MaterialAid.
struct SocialRequestRecord {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    storage::Required<qint64> docId; // the request id; 0 when the API gives none
    storage::Required<QString> category;
    std::optional<DateTime> dateRequest;
    std::optional<DateTime> dateStart;
    std::optional<DateTime> dateEnd;
    std::optional<QString> grantPeriod;

    bool operator==(const SocialRequestRecord &) const = default;
};

struct SocialScholarship : SocialRequestRecord {
    static const storage::CollectionSchema<SocialScholarship> &schema();
};

struct MaterialAid : SocialRequestRecord {
    static const storage::CollectionSchema<MaterialAid> &schema();
};

class SocialScholarshipQuery : public storage::OwnerQuery<SocialScholarship, SocialScholarshipQuery> {
public:
    using OwnerQuery::OwnerQuery;
};

class MaterialAidQuery : public storage::OwnerQuery<MaterialAid, MaterialAidQuery> {
public:
    using OwnerQuery::OwnerQuery;
};

namespace storage {
template <>
struct QueryTraits<SocialScholarship> {
    using Query = SocialScholarshipQuery;
};
template <>
struct QueryTraits<MaterialAid> {
    using Query = MaterialAidQuery;
};
} // namespace storage

} // namespace kelmor
