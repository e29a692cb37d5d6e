#pragma once

#include "core/state/provider_container.h"
#include "core/state/session_scoped.h"

#include <memory>

namespace kelmor {

class ArdentaApiClient;
class SessionScope;

namespace storage {
class ObjectStore;
}

// What a repository over the university API works with: the client, the open local
// store and the session scope, shared with their providers. It keeps no other state.
class UniversityRepository {
public:
    UniversityRepository(std::shared_ptr<ArdentaApiClient> client, std::shared_ptr<storage::ObjectStore> store,
                         std::shared_ptr<SessionScope> scope);

    const std::shared_ptr<SessionScope> &sessionScope() const { return m_scope; }

protected:
    std::shared_ptr<ArdentaApiClient> m_client;
    std::shared_ptr<storage::ObjectStore> m_store;
    std::shared_ptr<SessionScope> m_scope;
};

namespace university_repository_detail {
struct References {
    std::shared_ptr<ArdentaApiClient> client;
    std::shared_ptr<storage::ObjectStore> store;
    std::shared_ptr<SessionScope> scope;
};
// The client and the scope of the container and the open store. While the store is still
// opening (or failed to open) there is no repository: throws std::runtime_error "Local
// database is not initialized yet". Screens and jobs that read repositories exist only
// once the store is open, so that is a fault of the caller.
References referencesOf(state::ProviderContainer &container);
} // namespace university_repository_detail

// The provider of a repository R(client, store, scope): session-scoped, disposed when
// nobody holds it; its read throws while the store is not open.
template <typename R>
state::Provider<R> universityRepositoryProvider(QString name)
{
    return state::sessionScoped(state::Provider<R>{
        std::move(name),
        [](state::ProviderContainer &c) {
            university_repository_detail::References refs = university_repository_detail::referencesOf(c);
            return std::make_shared<R>(std::move(refs.client), std::move(refs.store), std::move(refs.scope));
        },
        false,
    });
}

} // namespace kelmor
