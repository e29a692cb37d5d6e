// The owner data eraser of the application: the store's rows and directories with the
// Moodle metadata, the student cabinet's data and the assistant export's records. It lives above core because it names
// those features; core declares ownerDataEraserProvider and the logout reads it.
#include "core/auth/owner_data_eraser.h"

#include "core/logging/log.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/owner_cache_service.h"
#include "features/assistant_export/export_model.h"
#include "features/dmr/dmr_metadata_store.h"
#include "features/elearning/client/moodle_metadata_store.h"
#include "features/offline_courses/offline_course_operation_lock.h"

#include <QStringList>

namespace kelmor {

namespace {

// Deletes the owner's rows of every collection in one transaction, then the owner's
// directories, through the local store (opened first when it is not yet); then the
// owner's student-cabinet metadata and the assistant export's records (the connection
// with the cloud account's address, the bindings, the load times). The cabinet's queued
// writes of the owner finish first. A failing part does not keep the later ones from
// running.
class StoreOwnerDataEraser final : public OwnerDataEraser {
public:
    StoreOwnerDataEraser(std::shared_ptr<AppDatabase> database, std::shared_ptr<DmrOwnerOperations> cabinetOperations,
                         std::function<std::shared_ptr<DmrMetadataStore>()> cabinetStore,
                         std::shared_ptr<ProtectedExportStore> exportRecords)
        : m_database(std::move(database))
        , m_cabinetOperations(std::move(cabinetOperations))
        , m_cabinetStore(std::move(cabinetStore))
        , m_exportRecords(std::move(exportRecords))
    {
    }

    QCoro::Task<Result<Unit, QString>> eraseOwner(OwnerId ownerId) override
    {
        using Out = Result<Unit, QString>;
        std::shared_ptr<AppDatabase> database = m_database;
        std::function<std::shared_ptr<DmrMetadataStore>()> cabinetStore = m_cabinetStore;
        std::shared_ptr<ProtectedExportStore> exportRecords = m_exportRecords;
        if (ownerId.isSet()) {
            QCoro::Task<> cabinetWrites = m_cabinetOperations->waitFor(ownerId);
            co_await std::move(cabinetWrites);
        }
        // Every part runs also when one before it failed: what stays of a logged-out owner
        // stays for good. The failures are reported together.
        QStringList failures;
        database->build();
        auto opening = database->future();
        AppStoreResult opened = co_await std::move(opening);
        std::shared_ptr<storage::ObjectStore> store;
        if (opened.isOk())
            store = opened.value();
        else
            failures << opened.error().message;
        // No Moodle metadata read or write of the owner may still be running when its files
        // go. Without the store its rows stay, the owner's directories go all the same.
        OwnerOperationWaits waits;
        waits.metadataOperations = &MoodleMetadataStore::waitForOwnerOperations;
        waits.savedCourseOperations = &OfflineCourseOperationLock::waitForOwner;
        auto deleting = OwnerCacheService::deleteOwnerData(store, ownerId, waits);
        auto deleted = co_await std::move(deleting);
        if (deleted.isError())
            failures << deleted.error().message;
        if (ownerId.isSet()) {
            const std::shared_ptr<DmrMetadataStore> cabinet = cabinetStore();
            if (cabinet) {
                QCoro::Task<Result<Unit, QString>> deletingCabinet = cabinet->deleteOwnerData(ownerId);
                const Result<Unit, QString> cabinetDeleted = co_await std::move(deletingCabinet);
                if (cabinetDeleted.isError())
                    failures << cabinetDeleted.error();
            } else {
                failures << QStringLiteral("the application is shutting down");
            }
            QCoro::Task<SecureStoreResult<>> erasingRecords = exportRecords->eraseOwner(ownerKeyOf(ownerId));
            const SecureStoreResult<> recordsErased = co_await std::move(erasingRecords);
            if (recordsErased.isError())
                failures << QStringLiteral("the assistant export's records: ") + recordsErased.error().message;
        }
        if (!failures.isEmpty())
            co_return Out::fail(failures.join(QStringLiteral("; ")));
        co_return Out::ok({});
    }

private:
    std::shared_ptr<AppDatabase> m_database;
    std::shared_ptr<DmrOwnerOperations> m_cabinetOperations;
    // The cabinet store of the moment: logout drops the session's store before this runs.
    std::function<std::shared_ptr<DmrMetadataStore>()> m_cabinetStore;
    std::shared_ptr<ProtectedExportStore> m_exportRecords;
};

} // namespace

const state::Provider<OwnerDataEraser> ownerDataEraserProvider{
    QStringLiteral("ownerDataEraserProvider"),
    [](state::ProviderContainer &c) -> std::shared_ptr<OwnerDataEraser> {
        const QPointer<state::ProviderContainer> container(&c);
        return std::make_shared<StoreOwnerDataEraser>(
            c.read(appDatabaseProvider), c.read(dmrOwnerOperationsProvider),
            [container]() { return container ? container->read(dmrMetadataStoreProvider) : nullptr; },
            c.read(protectedExportStoreProvider));
    },
};

} // namespace kelmor
