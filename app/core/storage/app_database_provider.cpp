#include "core/storage/app_database_provider.h"

#include "core/async/fire_and_forget.h"
#include "core/async/shared_task.h"
#include "core/logging/log.h"
#include "core/storage/app_storage_paths.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/database_maintenance.h"
#include "core/storage/object_store.h"
#include "core/storage/off_thread.h"
#include "core/storage/owner_cache_service.h"

namespace kelmor {

using namespace storage;

namespace {

const QString kInstance = QString::fromLatin1(kStoreInstanceName);

async::InFlight<QString, AppStoreResult> &pendingOpens()
{
    static async::InFlight<QString, AppStoreResult> pending;
    return pending;
}

QCoro::Task<AppStoreResult> openNow()
{
    if (auto open = ObjectStore::instance(kInstance))
        co_return AppStoreResult::ok(open);
    auto directory = getAppDataDirectory();
    if (!directory)
        co_return AppStoreResult::fail(directory.error());
    auto guard = StoreUpgradeGuard::create(directory.value(), kInstance);
    if (!guard)
        co_return AppStoreResult::fail(guard.error());
    // Awaitables are built into named locals before they are awaited: temporaries inside
    // a co_await expression are not safe with every compiler we build with.
    const StoreUpgradeGuard locked = guard.value();
    const QString root = directory.value();
    std::function<QCoro::Task<AppStoreResult>()> body = [locked, root]() { return openAppDatabaseLocked(locked, root); };
    QCoro::Task<AppStoreResult> open = locked.synchronized<std::shared_ptr<ObjectStore>>(std::move(body));
    AppStoreResult opened = co_await std::move(open);
    co_return opened;
}

} // namespace

QCoro::Task<AppStoreResult> openAppDatabase()
{
    async::SharedTask<AppStoreResult> shared = pendingOpens().join(kInstance, []() { return openNow(); });
    AppStoreResult opened = co_await shared;
    co_return opened;
}

QCoro::Task<AppStoreResult> openAppDatabaseLocked(StoreUpgradeGuard guard, QString appDataDirectory)
{
    // Another caller may have finished while this one waited for the lock.
    if (auto open = ObjectStore::instance(kInstance))
        co_return AppStoreResult::ok(open);

    auto preparing = runOffThread([guard]() { return guard.prepare(); });
    auto attempt = co_await std::move(preparing);
    if (!attempt)
        co_return AppStoreResult::fail(attempt.error());

    std::optional<StoreError> failure;
    auto opened = ObjectStore::open(appDataDirectory, kInstance, appCollectionSchemas());
    if (opened) {
        std::shared_ptr<ObjectStore> store = opened.value();
        auto cleaning = OwnerCacheService::clearOwnerlessCache(store);
        auto cleaned = co_await std::move(cleaning);
        if (cleaned) {
            const StoreUpgradeAttempt done = attempt.value();
            auto committing = runOffThread([guard, done]() { return guard.commit(done); });
            auto committed = co_await std::move(committing);
            if (committed)
                co_return AppStoreResult::ok(store);
            failure = committed.error();
        } else {
            failure = cleaned.error();
        }
        if (auto closed = store->close(); !closed)
            failure = closed.error();
    } else {
        failure = opened.error();
    }

    const StoreUpgradeAttempt failed = attempt.value();
    auto rollingBack = runOffThread([guard, failed]() { return guard.rollback(failed); });
    auto rolledBack = co_await std::move(rollingBack);
    if (!rolledBack)
        failure = rolledBack.error();
    qCWarning(lcStorage) << "store open failed:" << failure->toString();
    co_return AppStoreResult::fail(*failure);
}

// ---- AppDatabase ---------------------------------------------------------------------

AppDatabase::AppDatabase(QObject *parent)
    : QObject(parent)
{
}

AppDatabase::~AppDatabase() = default;

void AppDatabase::build()
{
    if (m_started)
        return;
    m_started = true;
    async::fireAndForget(run(QPointer<AppDatabase>(this), m_result), QStringLiteral("AppDatabase.build"));
}

QCoro::Task<> AppDatabase::run(QPointer<AppDatabase> self, async::Deferred<AppStoreResult> result)
{
    QCoro::Task<AppStoreResult> opening = openAppDatabase();
    AppStoreResult opened = co_await std::move(opening);
    result.complete(opened);
    if (!self)
        co_return;
    if (opened) {
        self->m_store = opened.value();
        self->m_status = Status::Data;
    } else {
        self->m_error = opened.error();
        self->m_status = Status::Error;
    }
    Q_EMIT self->stateChanged();
}

namespace {
QCoro::Task<AppStoreResult> awaitResult(async::Deferred<AppStoreResult> result)
{
    AppStoreResult value = co_await result;
    co_return value;
}
} // namespace

QCoro::Task<AppStoreResult> AppDatabase::future() const
{
    return awaitResult(m_result);
}

const state::Provider<AppDatabase> appDatabaseProvider{
    QStringLiteral("appDatabaseProvider"),
    [](state::ProviderContainer &) {
        auto database = std::make_shared<AppDatabase>();
        database->build();
        return database;
    },
    true,
};

} // namespace kelmor
