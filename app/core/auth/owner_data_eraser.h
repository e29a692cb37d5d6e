#pragma once

#include "core/auth/owner_id.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace kelmor {

// Deletes everything stored locally for one owner: the owner's rows of the
// object store, saved courses, metadata, exports and download cache. Logout calls it for
// the owner whose session ends. A failure carries its reason, for the log.
class OwnerDataEraser {
public:
    virtual ~OwnerDataEraser();
    virtual QCoro::Task<Result<Unit, QString>> eraseOwner(OwnerId ownerId) = 0;
};

// The owner data deletion that logout uses (defined with the features it names, in
// features/owner_data_eraser.cpp).
extern const state::Provider<OwnerDataEraser> ownerDataEraserProvider;

} // namespace kelmor
