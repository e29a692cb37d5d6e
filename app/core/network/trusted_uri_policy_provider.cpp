// The policy's provider, apart from its rules, so that the readers that check addresses
// build without the provider container (the fuzz targets).

#include "core/network/trusted_uri_policy.h"

namespace kelmor {

const state::Provider<TrustedUriPolicy> trustedUriPolicyProvider{
    QStringLiteral("trustedUriPolicyProvider"),
    [](state::ProviderContainer &container) {
        return std::make_shared<TrustedUriPolicy>(*container.read(serviceEndpointsProvider));
    },
};

} // namespace kelmor
