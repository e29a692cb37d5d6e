/*
 * Assembles the two network clients from one StudentClientWiring, so that both can share its HTTP
 * client, secure store, scheduler and endpoints. The university client has to exist first, since
 * the Moodle client takes it as a dependency. Each call makes a trust policy of its own from the
 * wiring's endpoints.
 */
#include "support/student_clients.h"

#include "core/network/ardenta_api_client.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "features/elearning/client/elearning_api_client.h"

namespace kelmor::testing {

std::shared_ptr<ArdentaApiClient> makeUniversityClient(const StudentClientWiring &wiring)
{
    ArdentaApiClient::Dependencies deps;
    deps.http = wiring.http;
    deps.secureStore = wiring.secureStore;
    deps.trustPolicy = std::make_shared<TrustedUriPolicy>(wiring.endpoints);
    // Made here and not taken from the wiring, so two university clients do not share one
    // ServerReachability.
    deps.reachability = std::make_shared<ServerReachability>(wiring.scheduler);
    deps.scheduler = wiring.scheduler;
    deps.endpoints = wiring.endpoints;
    return std::make_shared<ArdentaApiClient>(deps);
}

std::shared_ptr<ElearningApiClient> makeMoodleClient(const StudentClientWiring &wiring,
                                                     std::shared_ptr<Preferences> preferences,
                                                     std::shared_ptr<ArdentaApiClient> university,
                                                     std::shared_ptr<SessionScope> scope,
                                                     std::shared_ptr<MoodleMetadataStore> metadataStore)
{
    ElearningApiClient::Dependencies deps;
    // The pointers passed by value are moved on; the wiring's members are copied, so one wiring
    // can serve further calls.
    deps.preferences = std::move(preferences);
    deps.universityClient = std::move(university);
    deps.secureStore = wiring.secureStore;
    deps.http = wiring.http;
    deps.trustPolicy = std::make_shared<TrustedUriPolicy>(wiring.endpoints);
    deps.endpoints = wiring.endpoints;
    deps.sessionScope = std::move(scope);
    deps.scheduler = wiring.scheduler;
    deps.metadataStore = std::move(metadataStore);
    return std::make_shared<ElearningApiClient>(std::move(deps));
}

} // namespace kelmor::testing
