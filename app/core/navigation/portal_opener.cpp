/*
 * Defines the provider that builds a PortalOpener with an empty `open` function.
 */
#include "core/navigation/portal_opener.h"

namespace kelmor {

const state::Provider<PortalOpener> portalOpenerProvider{
    QStringLiteral("portalOpenerProvider"),
    [](state::ProviderContainer &) { return std::make_shared<PortalOpener>(); },
};

} // namespace kelmor
