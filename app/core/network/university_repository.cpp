/*
 * Gathers the client, the open store and the session scope that a repository shares with their
 * providers. The provider template in the header calls this on each build of a repository and
 * moves the three pointers into its constructor.
 */
#include "core/network/university_repository.h"

#include "core/auth/session_scope.h"
#include "core/network/ardenta_api_client.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/object_store.h"

#include <stdexcept>

namespace kelmor {

UniversityRepository::UniversityRepository(std::shared_ptr<ArdentaApiClient> client,
                                           std::shared_ptr<storage::ObjectStore> store,
                                           std::shared_ptr<SessionScope> scope)
    : m_client(std::move(client))
    , m_store(std::move(store))
    , m_scope(std::move(scope))
{
}

namespace university_repository_detail {

References referencesOf(state::ProviderContainer &container)
{
    std::shared_ptr<storage::ObjectStore> store = container.read(appDatabaseProvider)->store();
    // Checked before the result is built, so a read that comes too early fails here and not at the
    // repository's first use of a null store.
    if (!store)
        throw std::runtime_error("Local database is not initialized yet");
    return References{container.read(ardentaApiClientProvider), std::move(store), container.read(sessionScopeProvider)};
}

} // namespace university_repository_detail
} // namespace kelmor
