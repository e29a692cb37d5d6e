#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>

namespace kelmor {

// Refreshes every cached section of the signed-in student. Until the section
// repositories exist there is nothing to refresh, and a run completes at once.
class SyncManager {
public:
    virtual ~SyncManager() = default;
    // Completes when the run ends; without a session it completes at once.
    virtual QCoro::Task<> syncAllInBackground();
};

// Session-scoped: logout disposes it.
extern const state::Provider<SyncManager> syncManagerProvider;

} // namespace kelmor
