#include "core/sync/sync_manager.h"

namespace kelmor {

QCoro::Task<> SyncManager::syncAllInBackground()
{
    co_return;
}

const state::Provider<SyncManager> syncManagerProvider{
    QStringLiteral("syncManagerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<SyncManager>(); },
};

} // namespace kelmor
