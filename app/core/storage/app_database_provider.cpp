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
#include <QThread>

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

// The guarded open, whole, on the calling thread (off the UI thread: it blocks on files
// and on SQLite, which creates the tables of a new store). A caller holds the guard's
// lock. The open store is handed to `owner`, the thread that uses it from then on.
AppStoreResult openLockedHere(const StoreUpgradeGuard &guard, const QString &appDataDirectory, QThread *owner)
{
    // Another caller may have finished while this one waited for the lock.
    if (auto open = ObjectStore::instance(kInstance))
        return AppStoreResult::ok(open);
    auto attempt = guard.prepare();
    if (!attempt)
        return AppStoreResult::fail(attempt.error());

    std::optional<StoreError> failure;
    auto opened = ObjectStore::open(appDataDirectory, kInstance, appCollectionSchemas());
    if (opened) {
        const std::shared_ptr<ObjectStore> &store = opened.value();
        auto cleaned = OwnerCacheService::clearOwnerlessCache(store);
        if (cleaned) {
            auto committed = guard.commit(attempt.value());
            if (committed) {
                // One connection, used by one thread at a time: from here on the owner's.
                store->moveToThread(owner);
                return AppStoreResult::ok(store);
            }
            failure = committed.error();
        } else {
            failure = cleaned.error();
        }
        if (auto closed = store->close(); !closed)
            failure = closed.error();
    } else {
        failure = opened.error();
    }

    if (auto rolledBack = guard.rollback(attempt.value()); !rolledBack)
        failure = rolledBack.error();
    // The file that cannot be read, for the way out of a damaged store.
    if (isDamagedStoreError(*failure) && failure->path.isEmpty())
        failure->path = guard.databaseFile();
    qCWarning(lcStorage) << "store open failed:" << failure->toString();
    return AppStoreResult::fail(*failure);
}

QCoro::Task<AppStoreResult> openNow()
{
    if (auto open = ObjectStore::instance(kInstance))
        co_return AppStoreResult::ok(open);
    // Everything from finding the directory to the settled store runs on one worker
    // thread, so that a busy UI thread (making the first frame) does not hold it up
    // between the steps; the UI thread gets the open store.
    QThread *const owner = QThread::currentThread();
    QCoro::Task<AppStoreResult> open = runOffThread([owner]() {
        auto guard = appStoreGuard();
        if (!guard)
            return AppStoreResult::fail(guard.error());
        const StoreUpgradeGuard &locked = guard.value();
        const QString root = QFileInfo(locked.databaseFile()).absolutePath();
        return locked.synchronizedHere<std::shared_ptr<ObjectStore>>(
            [&]() { return openLockedHere(locked, root, owner); });
    });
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
    QThread *const owner = QThread::currentThread();
    QCoro::Task<AppStoreResult> open = runOffThread(
        [guard, appDataDirectory, owner]() { return openLockedHere(guard, appDataDirectory, owner); });
    AppStoreResult opened = co_await std::move(open);
    co_return opened;
}

bool isDamagedStoreError(const StoreError &error)
{
    return error.isDamagedStore();
}

QCoro::Task<StoreResult<QString>> setDamagedStoreAside(QString tag)
{
    using R = StoreResult<QString>;
    auto guard = appStoreGuard();
    if (!guard)
        co_return R::fail(guard.error());
    const StoreUpgradeGuard locked = guard.value();
    QCoro::Task<R> moving = runOffThread(
        [locked, tag]() { return locked.synchronizedHere<QString>([&]() { return locked.setDamagedAside(tag); }); });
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
    // A store another holder already has open was made before this open.
    const bool alreadyOpen = ObjectStore::instance(kInstance) != nullptr;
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
        self->m_newStore = !alreadyOpen && self->m_store->isNew();
        self->m_status = Status::Data;
        // Queued: the failing statement is still on the stack when the store says so.
        connect(self->m_store.get(), &ObjectStore::damaged, self, &AppDatabase::onStoreDamaged,
                Qt::QueuedConnection);
    } else {
        self->rememberFailure(opened.error());
    }
    Q_EMIT self->stateChanged();
    if (opened && setAsideTag && self)
        Q_EMIT self->storeReplaced();
}

void AppDatabase::rememberFailure(const StoreError &error)
{
    m_error = error;
    m_status = Status::Error;
    if (isDamagedStoreError(error)) {
        const QString stamp = now().toQDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        m_asideFile = error.path + QStringLiteral(".damaged-") + stamp;
    }
}

void AppDatabase::onStoreDamaged()
{
    if (m_status != Status::Data || !m_store || !m_store->damage())
        return;
    const std::shared_ptr<ObjectStore> store = std::exchange(m_store, nullptr);
    StoreError damage = *store->damage();
    if (damage.path.isEmpty())
        damage.path = store->path();
    // Nothing reads or writes the damaged file from here on, and the instance name is
    // free for the fresh store; holders of the old store get "The store is closed".
    if (auto closed = store->close(); !closed)
        qCWarning(lcStorage).noquote() << "closing the damaged store failed:" << closed.error().toString();
    rememberFailure(damage);
    m_result = async::Deferred<AppStoreResult>();
    m_result.complete(AppStoreResult::fail(damage));
    Q_EMIT stateChanged();
    Q_EMIT openStoreDamaged();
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
