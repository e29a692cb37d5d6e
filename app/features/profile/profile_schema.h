/*
 * Holds the stored form of a student's card and the query type that goes with it. UserProfile is a
 * plain value described for storage by schema(), UserProfileQuery takes its constructors from
 * OwnerQuery, and the QueryTraits specialisation ties the two together at compile time, so generic
 * code can get from the record type to its query type.
 */
#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/owner_query.h"
#include "core/storage/required.h"
#include "core/time/date_time.h"

#include <QString>

#include <optional>

namespace kelmor {

// The student card of one owner. Its id is the owner's student id (a fresh object holds 1).
struct UserProfile {
    qint64 id = 1;
    OwnerId ownerStudentId;
    storage::Required<QString> studentNumber; // record-book number; "" when the card has none
    // From here to studyFormTypeName a missing value is nullopt, which stays distinct from an
    // empty string or a zero.
    std::optional<QString> firstName;
    std::optional<QString> lastName;
    std::optional<QString> middleName;
    std::optional<QString> faculty;
    std::optional<QString> kafedra;
    std::optional<QString> specialty;
    std::optional<QString> qualification;
    std::optional<QString> studyForm;
    std::optional<QString> course;
    std::optional<QString> group;
    std::optional<QString> academicStatus;
    std::optional<QString> email;
    std::optional<QString> photoUrl; // "data:<media type>;base64,<bytes>"
    std::optional<DateTime> photoFetchedAt;
    std::optional<DateTime> photoLastAttemptAt;
    std::optional<qint64> courseNum;
    std::optional<qint64> semestrNum;
    std::optional<QString> specialtyCode;
    std::optional<QString> standardName;
    std::optional<qint64> studyDurationYears;
    std::optional<qint64> studyDurationMonth;
    std::optional<QString> studyFormTypeName;
    bool wasTutorialShown = false;

    static const storage::CollectionSchema<UserProfile> &schema();
    // Compares every member, the id and both photo times included, so two cards that differ only
    // in photoLastAttemptAt are unequal.
    bool operator==(const UserProfile &) const = default;
};

class UserProfileQuery : public storage::OwnerQuery<UserProfile, UserProfileQuery> {
public:
    using OwnerQuery::OwnerQuery;
};

namespace storage {
template <>
struct QueryTraits<UserProfile> {
    using Query = UserProfileQuery;
};
} // namespace storage

} // namespace kelmor
