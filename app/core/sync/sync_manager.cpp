#include "core/sync/sync_manager.h"

#include "core/state/session_scoped.h"

namespace kelmor {

QCoro::Task<> SyncManager::syncAllInBackground()
{
    co_return;
}

const state::Provider<SyncManager> syncManagerProvider = state::sessionScoped(state::Provider<SyncManager>{
    QStringLiteral("syncManagerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<SyncManager>(); },
});

} // namespace kelmor
