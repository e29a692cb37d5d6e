#pragma once

// The owners of a test's fixtures. Application code gets an owner only from a session or a
// stored row; a test names the owners of the rows, folders and queues it sets up.

#include "core/auth/owner_id.h"

#include <optional>

namespace kelmor::testing {

struct OwnerIds {
    static OwnerId of(qint64 studentId) { return OwnerId(studentId); }
};

inline OwnerId ownerOf(qint64 studentId)
{
    return OwnerIds::of(studentId);
}
// An owner already: as it is, so that fixtures may take either.
inline OwnerId ownerOf(OwnerId owner)
{
    return owner;
}

// The student id of an owner, or nothing, for comparing with the fixtures' ids.
inline std::optional<qint64> idOf(const std::optional<OwnerId> &owner)
{
    return owner ? std::optional<qint64>(owner->value()) : std::nullopt;
}

} // namespace kelmor::testing
