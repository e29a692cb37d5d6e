/*
 * Defines the rows in which a student's portfolio is stored and the typed queries that read them
 * back. Both row types carry their owner, and a work points to its direction by directionId.
 * Required members stand for values a row must have, while optional ones keep "not given" apart
 * from zero or empty text. The traits at the end lead from a row type to its query class.
 */
#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"
#include "core/storage/required.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>

namespace kelmor {

// One portfolio direction of an owner, with its point sums and PGAS figures.
struct AchievementDirection {
    // Key of the stored row only; the portfolio's own number for the direction is directionId, and
    // the two must not be exchanged.
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    storage::Required<qint64> directionId;
    storage::Required<QString> name;
    storage::Required<double> totalScore;
    storage::Required<double> pgasScore;
    std::optional<QString> submissionPeriod;
    std::optional<QString> approvalPeriod;
    std::optional<QString> ratingPeriod;
    std::optional<qint64> pgasRequestId;
    storage::Required<bool> isPgasAccepting;
    std::optional<QString> anketaUrl;

    static const storage::CollectionSchema<AchievementDirection> &schema();
    // Compares all members, id included, so two rows with equal content but different ids are
    // unequal.
    bool operator==(const AchievementDirection &) const = default;
};

// One portfolio work of an owner.
struct Achievement {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    storage::Required<qint64> workId;
    // Matches AchievementDirection::directionId, not that row's id.
    storage::Required<qint64> directionId;
    storage::Required<QString> contestName;
    storage::Required<QString> status;
    std::optional<QString> criterion;
    std::optional<QString> subCriterion;
    // Empty means no score was given, which differs from a score of 0.
    std::optional<double> score;
    std::optional<DateTime> dateStart;
    std::optional<DateTime> dateEnd;
    std::optional<QString> note;
    std::optional<QString> documentUrl;
    storage::Required<bool> isActive;

    static const storage::CollectionSchema<Achievement> &schema();
    bool operator==(const Achievement &) const = default;
};

// Passes itself to its base as the second argument, so that inherited steps can be typed for this
// class.
class AchievementDirectionQuery : public storage::OwnerQuery<AchievementDirection, AchievementDirectionQuery> {
public:
    using OwnerQuery::OwnerQuery;
    AchievementDirectionQuery sortByDirectionId() const { return sortBy(QStringLiteral("directionId")); }
};

class AchievementQuery : public storage::OwnerQuery<Achievement, AchievementQuery> {
public:
    using OwnerQuery::OwnerQuery;
    AchievementQuery directionIdEqualTo(qint64 directionId) const
    {
        return equalTo(QStringLiteral("directionId"), directionId);
    }
    // Latest work first; works without a start date last.
    AchievementQuery sortByDateStartDesc() const { return sortByDesc(QStringLiteral("dateStart")); }
};

namespace storage {
// Must be visible before any code uses the traits for this row type; a specialization declared
// after such a use is ill-formed.
template <>
struct QueryTraits<AchievementDirection> {
    using Query = AchievementDirectionQuery;
};
template <>
struct QueryTraits<Achievement> {
    using Query = AchievementQuery;
};
} // namespace storage

} // namespace kelmor
