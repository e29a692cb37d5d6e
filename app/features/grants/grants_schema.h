/*
 * Declares the rows kept for grants, payments and PGAS candidacies, with the query type of each. A
 * row carries its owner, and the queries are built on OwnerQuery, so reading goes by owner first
 * and by sort order second. The QueryTraits specialisations at the end tie a row type to its
 * query, which lets generic storage code get from one to the other.
 */
#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"
#include "core/storage/required.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>

namespace kelmor {

// A grant or scholarship assigned to the owner.
struct GrantAssignment {
    // Equality is defaulted and so compares id as well: two rows with the same content but
    // different ids are not equal.
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    // Not a unique key: the repository puts the grant's position in the answer here when the type
    // id is absent, so that number may coincide with a real type id.
    storage::Required<qint64> grantId;
    storage::Required<QString> name;
    std::optional<DateTime> dateStart;
    std::optional<DateTime> dateEnd;
    std::optional<double> cost;
    std::optional<QString> status;
    std::optional<QString> direction;

    static const storage::CollectionSchema<GrantAssignment> &schema();
    bool operator==(const GrantAssignment &) const = default;
};

// A payment made to the owner.
struct GrantPayment {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    storage::Required<qint64> paymentId;
    storage::Required<QString> type;
    storage::Required<double> cost;
    std::optional<QString> direction;
    std::optional<DateTime> paymentDate;

    static const storage::CollectionSchema<GrantPayment> &schema();
    bool operator==(const GrantPayment &) const = default;
};

// A PGAS period in which the owner has a request or candidacy.
struct GrantCandidate {
    qint64 id = storage::kAutoIncrement;
    OwnerId ownerStudentId;
    storage::Required<qint64> candidateId;
    storage::Required<QString> name;
    storage::Required<QString> category;
    std::optional<DateTime> journalDate;
    std::optional<DateTime> dateEnd;

    static const storage::CollectionSchema<GrantCandidate> &schema();
    bool operator==(const GrantCandidate &) const = default;
};

// The query passes itself to its base as a template argument, so the base can work with the
// concrete type. The sort name must match the one registered in GrantAssignment::schema().
class GrantAssignmentQuery : public storage::OwnerQuery<GrantAssignment, GrantAssignmentQuery> {
public:
    using OwnerQuery::OwnerQuery;
    // Latest start first; grants without a start date last.
    GrantAssignmentQuery sortByDateStartDesc() const { return sortByDesc(QStringLiteral("dateStart")); }
};

class GrantPaymentQuery : public storage::OwnerQuery<GrantPayment, GrantPaymentQuery> {
public:
    using OwnerQuery::OwnerQuery;
    // Latest payment first; payments without a date last.
    GrantPaymentQuery sortByPaymentDateDesc() const { return sortByDesc(QStringLiteral("paymentDate")); }
};

class GrantCandidateQuery : public storage::OwnerQuery<GrantCandidate, GrantCandidateQuery> {
public:
    using OwnerQuery::OwnerQuery;
};

namespace storage {
// Must be visible before generic code first asks for the traits of the row type, which is why it
// stands beside the query.
template <>
struct QueryTraits<GrantAssignment> {
    using Query = GrantAssignmentQuery;
};
template <>
struct QueryTraits<GrantPayment> {
    using Query = GrantPaymentQuery;
};
template <>
struct QueryTraits<GrantCandidate> {
    using Query = GrantCandidateQuery;
};
} // namespace storage

} // namespace kelmor
