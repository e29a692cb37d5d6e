#pragma once

// A university API client of its own for a test, talking to a fake on loopback: no
// secrets kept beyond memory, time on the test's scheduler.

#include "core/network/ardenta_api_client.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "support/fake_scheduler.h"
#include "support/in_memory_secure_store.h"

#include <memory>
#include <string>

namespace kelmor::testing {

inline std::shared_ptr<ArdentaApiClient> makeArdentaClient(const std::string &baseUrl,
                                                           const std::shared_ptr<FakeScheduler> &scheduler)
{
    ServiceEndpoints endpoints = ServiceEndpoints::releaseDefaults();
    endpoints.ardenta = QUrl(QString::fromStdString(baseUrl));
    ArdentaApiClient::Dependencies deps;
    deps.http = std::make_shared<HttpClient>(scheduler);
    deps.secureStore = std::make_shared<InMemorySecureStore>();
    deps.trustPolicy = std::make_shared<TrustedUriPolicy>(endpoints);
    deps.reachability = std::make_shared<ServerReachability>(scheduler);
    deps.scheduler = scheduler;
    deps.endpoints = endpoints;
    return std::make_shared<ArdentaApiClient>(deps);
}

} // namespace kelmor::testing
