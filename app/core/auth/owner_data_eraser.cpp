#include "core/auth/owner_data_eraser.h"

#include "core/logging/log.h"
#include "core/storage/app_database_provider.h"
#include "core/storage/owner_cache_service.h"
#include "features/elearning/data/moodle_metadata_store.h"

namespace kelmor {

OwnerDataEraser::~OwnerDataEraser() = default;

namespace {

// Deletes the owner's rows of every collection in one transaction, then the owner's
// directories, through the local store (opened first when it is not yet).
class StoreOwnerDataEraser final : public OwnerDataEraser {
public:
    explicit StoreOwnerDataEraser(std::shared_ptr<AppDatabase> database)
        : m_database(std::move(database))
    {
    }

    QCoro::Task<Result<Unit, QString>> eraseOwner(qint64 ownerId) override
    {
        using Out = Result<Unit, QString>;
        std::shared_ptr<AppDatabase> database = m_database;
        database->build();
        AppStoreResult opened = co_await database->future();
        if (opened.isError())
            co_return Out::fail(opened.error().message);
        std::shared_ptr<storage::ObjectStore> store = opened.value();
        // No Moodle metadata read or write of the owner may still be running when its files go.
        OwnerOperationWaits waits;
        waits.metadataOperations = &MoodleMetadataStore::waitForOwnerOperations;
        auto deleting = OwnerCacheService::deleteOwnerData(store, ownerId, waits);
        auto deleted = co_await std::move(deleting);
        if (deleted.isError())
            co_return Out::fail(deleted.error().message);
        co_return Out::ok({});
    }

private:
    std::shared_ptr<AppDatabase> m_database;
};

} // namespace

const state::Provider<OwnerDataEraser> ownerDataEraserProvider{
    QStringLiteral("ownerDataEraserProvider"),
    [](state::ProviderContainer &c) -> std::shared_ptr<OwnerDataEraser> {
        return std::make_shared<StoreOwnerDataEraser>(c.read(appDatabaseProvider));
    },
};

} // namespace kelmor
