#pragma once

#include "core/auth/owner_id.h"
#include "core/storage/collection.h"

namespace kelmor::storage {

// The query of an owner-scoped collection: every such collection has the owner filter
// (also usable as the where clause on its owner index).
template <typename T, typename Self>
class OwnerQuery : public QueryBuilder<T, Self> {
public:
    using QueryBuilder<T, Self>::QueryBuilder;

    Self ownerStudentIdEqualTo(OwnerId ownerStudentId) const
    {
        return this->equalTo(QStringLiteral("ownerStudentId"), ownerStudentId.value());
    }
};

} // namespace kelmor::storage
