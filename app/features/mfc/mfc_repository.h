#pragma once

#include "core/auth/session_scope.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"
#include "features/mfc/mfc_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <memory>

namespace kelmor {

class DmrApiClient;
class DmrMetadataStore;

template <typename T>
using MfcResult = Result<T, MfcFailure>;

// The service centre of the student cabinet: the catalogue, the student's applications,
// a service's form, and its drafts. The two lists come from the network first and fall
// back to the owner's saved copies ("mfc_services", "mfc_applications") when anything
// after reading the copy fails; forms and drafts need the network. Keeps nothing in
// memory. StaleSessionException leaves a call whose session ended (a list with a saved
// copy answers the copy instead).
class MfcRepository {
public:
    static inline const QString servicesKey = QStringLiteral("mfc_services");
    static inline const QString applicationsKey = QStringLiteral("mfc_applications");

    MfcRepository(std::shared_ptr<DmrApiClient> client, std::shared_ptr<DmrMetadataStore> store,
                  std::shared_ptr<SessionScope> scope);

    // The signed-in owner; throws StaleSessionException when nobody is signed in.
    SessionSnapshot owner() const;

    QCoro::Task<MfcResult<QList<MfcService>>> loadServices();
    // The first page of 100, newest first.
    QCoro::Task<MfcResult<QList<MfcApplication>>> loadApplications();
    QCoro::Task<MfcResult<MfcForm>> loadForm(MfcService service);
    // Creates a draft of `form` filled with `values`; answers its id.
    QCoro::Task<MfcResult<QString>> createDraft(MfcForm form, MfcValues values);
    QCoro::Task<MfcResult<Unit>> sendDraft(QString id);

    // "Недопустимый идентификатор МФЦ." unless `id` may stand in a path.
    static MfcResult<Unit> checkId(const QString &id);

private:
    std::shared_ptr<DmrApiClient> m_client;
    std::shared_ptr<DmrMetadataStore> m_store;
    std::shared_ptr<SessionScope> m_scope;
};

// The repository of the session, over its cabinet client and value store.
extern const state::Provider<MfcRepository> mfcRepositoryProvider;

} // namespace kelmor
