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
#include "core/state/core_providers.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace kelmor {

using namespace storage;

namespace {

const QString kInstance = QString::fromLatin1(kStoreInstanceName);

async::InFlight<QString, AppStoreResult> &pendingOpens()
{
    static async::InFlight<QString, AppStoreResult> pending;
    return pending;
}

// The guard of the store in the application data directory (created when missing).
StoreResult<StoreUpgradeGuard> appStoreGuard()
{
    auto directory = getAppDataDirectory();
    if (!directory)
        return StoreResult<StoreUpgradeGuard>::fail(directory.error());
    return StoreUpgradeGuard::create(directory.value(), kInstance);
}

QCoro::Task<AppStoreResult> openNow()
{
    if (auto open = ObjectStore::instance(kInstance))
        co_return AppStoreResult::ok(open);
    auto guard = appStoreGuard();
    if (!guard)
        co_return AppStoreResult::fail(guard.error());
    // Awaitables are built into named locals before they are awaited: temporaries inside
    // a co_await expression are not safe with every compiler we build with.
    const StoreUpgradeGuard locked = guard.value();
    const QString root = QFileInfo(locked.databaseFile()).absolutePath();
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
    // The file that cannot be read, for the way out of a damaged store.
    if (isDamagedStoreError(*failure) && failure->path.isEmpty())
        failure->path = guard.databaseFile();
    qCWarning(lcStorage) << "store open failed:" << failure->toString();
    co_return AppStoreResult::fail(*failure);
}

bool isDamagedStoreError(const StoreError &error)
{
    const int primary = error.code & 0xff;
    return error.kind == StoreError::Kind::Database && (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB);
}

QCoro::Task<StoreResult<QString>> setDamagedStoreAside(QString tag)
{
    using R = StoreResult<QString>;
    auto guard = appStoreGuard();
    if (!guard)
        co_return R::fail(guard.error());
    const StoreUpgradeGuard locked = guard.value();
    std::function<QCoro::Task<R>()> body = [locked, tag]() { return runOffThread([locked, tag]() {
        return locked.setDamagedAside(tag);
    }); };
    QCoro::Task<R> moving = locked.synchronized<QString>(std::move(body));
    R moved = co_await std::move(moving);
    co_return moved;
}

// ---- AppDatabase ---------------------------------------------------------------------

AppDatabase::AppDatabase(std::shared_ptr<Scheduler> scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(std::move(scheduler))
{
}

AppDatabase::~AppDatabase() = default;

DateTime AppDatabase::now() const
{
    return m_scheduler ? m_scheduler->now() : SystemClock().now();
}

void AppDatabase::build()
{
    if (m_started)
        return;
    m_started = true;
    startOpen(std::nullopt);
}

void AppDatabase::startAfresh()
{
    if (!isDamaged())
        return;
    // The dated tag of the name shown on the error page.
    const QString tag = m_asideFile.mid(m_error->path.size() + 1);
    m_status = Status::Loading;
    m_error.reset();
    m_result = async::Deferred<AppStoreResult>();
    Q_EMIT stateChanged();
    startOpen(tag);
}

void AppDatabase::startOpen(std::optional<QString> setAsideTag)
{
    if (m_scheduler) {
        m_slowTimer = m_scheduler->singleShot(progressDelay, this, [this]() {
            m_slow = true;
            Q_EMIT slowChanged();
        });
    } else {
        m_slow = true;
    }
    async::fireAndForget(run(QPointer<AppDatabase>(this), m_result, std::move(setAsideTag)),
                         QStringLiteral("AppDatabase.build"));
}

QCoro::Task<> AppDatabase::run(QPointer<AppDatabase> self, async::Deferred<AppStoreResult> result,
                               std::optional<QString> setAsideTag)
{
    std::optional<StoreError> asideFailure;
    if (setAsideTag) {
        QCoro::Task<StoreResult<QString>> moving = setDamagedStoreAside(*setAsideTag);
        StoreResult<QString> moved = co_await std::move(moving);
        if (moved)
            qCInfo(lcStorage) << "damaged store kept aside as" << moved.value();
        else
            asideFailure = moved.error();
    }
    AppStoreResult opened = AppStoreResult::fail(asideFailure.value_or(StoreError{}));
    if (!asideFailure) {
        QCoro::Task<AppStoreResult> opening = openAppDatabase();
        opened = co_await std::move(opening);
    }
    result.complete(opened);
    if (!self)
        co_return;
    self->m_slowTimer.cancel();
    if (opened) {
        self->m_store = opened.value();
        self->m_status = Status::Data;
    } else {
        self->m_error = opened.error();
        self->m_status = Status::Error;
        if (isDamagedStoreError(opened.error())) {
            const QString stamp = self->now().toQDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
            self->m_asideFile = opened.error().path + QStringLiteral(".damaged-") + stamp;
        }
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
    [](state::ProviderContainer &container) {
        auto database = std::make_shared<AppDatabase>(container.read(schedulerProvider));
        database->build();
        return database;
    },
    true,
};

} // namespace kelmor
