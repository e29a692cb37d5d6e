/*
 * Builds the system scheduler on the first read and keeps it, since `keepAlive` defaults to true.
 */
#include "core/state/core_providers.h"

namespace kelmor {

const state::Provider<Scheduler> schedulerProvider{
    QStringLiteral("schedulerProvider"),
    [](state::ProviderContainer &) -> std::shared_ptr<Scheduler> {
        return std::make_shared<SystemScheduler>();
    },
};

} // namespace kelmor
