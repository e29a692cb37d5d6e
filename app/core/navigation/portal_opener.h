#pragma once

#include "core/state/provider_container.h"

#include <functional>

namespace kelmor {

// How a section opens the Moodle portal's dashboard (the profile's portal card). The
// composition installs the portal's own opener (installSectionLinks); by default nothing
// opens.
struct PortalOpener {
    std::function<void(state::ProviderContainer &container)> open;
};

extern const state::Provider<PortalOpener> portalOpenerProvider;

} // namespace kelmor
