#pragma once

#include "core/auth/session_scope.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"
#include "features/dmr/dmr_api_client.h"
#include "features/mfc/mfc_application_detail.h"
#include "features/mfc/mfc_models.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <QStringList>

#include <memory>
#include <optional>

namespace kelmor {

class DmrMetadataStore;

template <typename T>
using MfcResult = Result<T, MfcFailure>;

// The service centre of the student cabinet: the catalogue, the student's applications,
// a service's form, and its drafts. The two lists come from the network first and fall
// back to the owner's saved copies ("mfc_services", "mfc_applications") when anything
// after reading the copy fails; forms and drafts need the network. Keeps nothing in
// memory. StaleSessionException leaves a call whose session ended, whatever is saved.
//
// One application: its detail and comments come from the network first and from the
// owner's saved copies ("mfc_detail_<id>", "mfc_comments_<id>") when the request fails;
// the names of approval roles from two cabinet dictionaries kept under "mfc_roles" and
// "mfc_signatory_roles", asked again only when stale (300 s) or missing a wanted id, and
// only ever growing. Documents and attachments are downloaded, never kept here.
class MfcRepository {
public:
    static inline const QString servicesKey = QStringLiteral("mfc_services");
    static inline const QString applicationsKey = QStringLiteral("mfc_applications");
    static inline const QString rolesKey = QStringLiteral("mfc_roles");
    static inline const QString signatoryRolesKey = QStringLiteral("mfc_signatory_roles");
    static inline const QString detailKeyPrefix = QStringLiteral("mfc_detail_");
    static inline const QString commentsKeyPrefix = QStringLiteral("mfc_comments_");

    MfcRepository(std::shared_ptr<DmrApiClient> client, std::shared_ptr<DmrMetadataStore> store,
                  std::shared_ptr<SessionScope> scope);

    // The signed-in owner; throws StaleSessionException when nobody is signed in.
    SessionSnapshot owner() const;

    // `shown`, when given, receives the saved copy, when there is one, before the cabinet is
    // asked: a page shows it while a slow cabinet answers.
    QCoro::Task<MfcResult<QList<MfcService>>> loadServices(std::function<void(const QList<MfcService> &)> shown = {});
    // The first page of 100, newest first.
    QCoro::Task<MfcResult<QList<MfcApplication>>> loadApplications(
        std::function<void(const QList<MfcApplication> &)> shown = {});
    QCoro::Task<MfcResult<MfcForm>> loadForm(MfcService service);
    // Creates a draft of `form` filled with `values`; answers its id.
    QCoro::Task<MfcResult<QString>> createDraft(MfcForm form, MfcValues values);
    QCoro::Task<MfcResult<Unit>> sendDraft(QString id);

    // The application with its documents and role names, saved for the owner; the saved
    // copy when the request fails ("МФЦ вернул неполные данные заявки." for an answer
    // without the application, whatever is saved).
    QCoro::Task<MfcResult<MfcApplicationDetail>> loadApplication(QString id);
    // The saved copy, whatever its age; nothing without one or for an id that cannot be.
    QCoro::Task<std::optional<MfcApplicationDetail>> cachedApplication(QString id);
    // The object elements of the application's "comments", saved whole for the owner.
    QCoro::Task<MfcResult<QList<Json>>> loadComments(QString id);
    // Tries the document's paths in order; a 404 moves on to the next one.
    QCoro::Task<MfcResult<DmrBinary>> downloadDocument(QString applicationId, QString documentId, bool preferPdf);
    QCoro::Task<MfcResult<DmrBinary>> downloadCommentFile(QString commentId, QString fileId);

    // Where a document may be: the PDF rendering first for a printed document
    // (`preferPdf`), the generated file first for the others.
    static QStringList documentDownloadPaths(const QString &applicationId, const QString &documentId, bool preferPdf);
    // `prefix` + `id`, or, when that would pass the store's 100 characters, `prefix` + the
    // first 32 hex digits of the id's SHA-256.
    static QString recordKey(const QString &prefix, const QString &id);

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
