#pragma once

// The university and Moodle clients of a student, wired as the program wires them, over
// the service addresses given (the fakes' in tests, benchmarks and helper processes).

#include "core/auth/secure_store.h"
#include "core/config/service_endpoints.h"

#include <memory>

namespace kelmor {
class ArdentaApiClient;
class ElearningApiClient;
class HttpClient;
class MoodleMetadataStore;
class Preferences;
class Scheduler;
class SessionScope;
} // namespace kelmor

namespace kelmor::testing {

struct StudentClientWiring {
    std::shared_ptr<HttpClient> http;
    std::shared_ptr<SecureStore> secureStore;
    std::shared_ptr<Scheduler> scheduler;
    ServiceEndpoints endpoints;
};

std::shared_ptr<ArdentaApiClient> makeUniversityClient(const StudentClientWiring &wiring);

// Without a metadata store nothing is cached and no session is checked.
std::shared_ptr<ElearningApiClient> makeMoodleClient(const StudentClientWiring &wiring,
                                                     std::shared_ptr<Preferences> preferences,
                                                     std::shared_ptr<ArdentaApiClient> university,
                                                     std::shared_ptr<SessionScope> scope,
                                                     std::shared_ptr<MoodleMetadataStore> metadataStore);

} // namespace kelmor::testing
