/*
 * Defines the stored form of a semester's grades and the typed query that reads them. A
 * GradeSubject carries its owner and semester, which select it, and holds its attestations by
 * value, so reading a subject brings them along. Values that the report may omit are optionals,
 * which keeps "absent" distinct from 0.
 */
#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"
#include "core/storage/required.h"
#include "core/time/date_time.h"

#include <QList>
#include <QString>

#include <optional>

namespace kelmor {

// One attestation of a subject; every value may be absent.
struct GradeAttestation {
    std::optional<double> maximumBall;
    std::optional<double> minimumBall;
    std::optional<qint64> numAttestation;
    std::optional<double> resultBall;

    static const storage::EmbeddedSchema<GradeAttestation> &embeddedSchema();
    bool operator==(const GradeAttestation &) const = default;
};

// One subject of one semester's grade report of an owner.
struct GradeSubject {
    // A new row starts with the auto-increment marker, leaving the choice of id to the store.
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    storage::Required<qint64> workplanSubjectItemId; // 0 when the API gives none
    qint64 semesterNumber = 0;
    storage::Required<QString> subjectName;
    storage::Required<QString> controlType;
    std::optional<double> currentBall;
    std::optional<double> totalBall;
    std::optional<double> totalBallExam;
    std::optional<qint64> markValue;
    std::optional<QString> markDescription;
    std::optional<QString> markIcon;
    std::optional<DateTime> markDate;
    std::optional<qint64> displayMode;
    std::optional<bool> inMoodle;
    std::optional<bool> isOutOfSession;
    QList<GradeAttestation> attestations;

    static const storage::CollectionSchema<GradeSubject> &schema();
    // Compares the id as well, so two rows with equal grades but different ids are unequal.
    bool operator==(const GradeSubject &) const = default;
};

// Passing itself to the base lets inherited filters be chained with the semester filter below.
class GradeSubjectQuery : public storage::OwnerQuery<GradeSubject, GradeSubjectQuery> {
public:
    using OwnerQuery::OwnerQuery;

    // The text must match the property name registered in GradeSubject::schema().
    GradeSubjectQuery semesterNumberEqualTo(qint64 semesterNumber) const
    {
        return equalTo(QStringLiteral("semesterNumber"), semesterNumber);
    }
};

namespace storage {
template <>
struct QueryTraits<GradeSubject> {
    using Query = GradeSubjectQuery;
};
} // namespace storage

} // namespace kelmor
