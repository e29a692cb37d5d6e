#pragma once

#include "core/async/deferred.h"
#include "core/state/provider_container.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/collection_schema.h"
#include "core/storage/store_error.h"
#include "core/storage/store_upgrade_guard.h"
#include "core/time/scheduler.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

namespace storage {
class ObjectStore;
}

using AppStoreResult = storage::StoreResult<std::shared_ptr<storage::ObjectStore>>;

// The collections of the application's store (storage/collection_catalogue.h), in the
// order the store opens them.
using storage::appCollectionSchemas;

// The only way to the local store. Opens it once per process: callers during an open
// share it; afterwards the open instance "default" is returned at once. A failed open is
// not remembered, so the next call tries again from what is on disk. The open runs under
// the upgrade guard's exclusive lock: prepare, open, ownerless clean-up, commit, with a
// rollback when anything after prepare fails. All of it runs on a worker thread; the
// open store is handed to the caller's thread and used there only.
QCoro::Task<AppStoreResult> openAppDatabase();

// The guarded open itself (on a worker thread, the store handed to the caller's thread),
// for a caller that already holds the guard's lock.
QCoro::Task<AppStoreResult> openAppDatabaseLocked(storage::StoreUpgradeGuard guard, QString appDataDirectory);

// True for a failure that says the database file itself is unreadable (SQLite finds it
// malformed or not a database at all); such a store never opens again as it is.
// (StoreError::isDamagedStore.)
bool isDamagedStoreError(const storage::StoreError &error);

// Moves a damaged store aside under the guard's lock as "<database>.<tag>" (side files,
// backup and receipt with it; nothing deleted) and returns its new path.
QCoro::Task<storage::StoreResult<QString>> setDamagedStoreAside(QString tag);

// The open store as the application's state: loading while the open runs, then the store
// or the open's failure. A store that any statement finds damaged after it opened turns
// into that failure too, once: the store is closed and the state is the damaged open's.
// A damaged store can be set aside for a fresh one (startAfresh).
class AppDatabase : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The store is provided by the application")
    Q_PROPERTY(bool loading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ hasFailed NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
    // The open has taken long enough for a progress indicator to be worth showing.
    Q_PROPERTY(bool slow READ isSlow NOTIFY slowChanged)
    // The failure is a damaged database file; startAfresh() is the way on.
    Q_PROPERTY(bool damaged READ isDamaged NOTIFY stateChanged)
    Q_PROPERTY(QString damagedFile READ damagedFile NOTIFY stateChanged)
    // Where startAfresh() keeps the damaged file: beside it, its name dated.
    Q_PROPERTY(QString asideFile READ asideFile NOTIFY stateChanged)
public:
    enum class Status { Loading, Data, Error };

    // An open quicker than this shows no progress indicator.
    static constexpr Duration progressDelay = std::chrono::milliseconds(300);

    // `scheduler` times the progress indicator and dates a damaged file's new name; without
    // one the indicator shows at once and the system clock is read.
    explicit AppDatabase(std::shared_ptr<Scheduler> scheduler = nullptr, QObject *parent = nullptr);
    ~AppDatabase() override;

    // Starts the open; later calls do nothing.
    void build();
    // With a damaged store: moves it aside (nothing deleted) and opens a fresh one.
    // Otherwise does nothing.
    Q_INVOKABLE void startAfresh();

    bool isSlow() const { return m_slow; }
    bool isDamaged() const { return m_status == Status::Error && m_error && isDamagedStoreError(*m_error); }
    QString damagedFile() const { return isDamaged() ? m_error->path : QString(); }
    QString asideFile() const { return isDamaged() ? m_asideFile : QString(); }

    Status status() const { return m_status; }
    bool isLoading() const { return m_status == Status::Loading; }
    bool hasFailed() const { return m_status == Status::Error; }
    // The store once open, otherwise null.
    std::shared_ptr<storage::ObjectStore> store() const { return m_store; }
    // This open made the store's file (none was on disk): nobody's data, nobody signed in.
    bool isNewStore() const { return m_newStore; }
    std::optional<storage::StoreError> error() const { return m_error; }
    QString errorText() const { return m_error ? m_error->message : QString(); }

    // Completes with the store, or the open's failure, once the open has finished.
    QCoro::Task<AppStoreResult> future() const;

Q_SIGNALS:
    void stateChanged();
    void slowChanged();
    // The open store was found damaged and closed (after stateChanged).
    void openStoreDamaged();
    // startAfresh's fresh store is open (after stateChanged).
    void storeReplaced();

private:
    void onStoreDamaged();
    void rememberFailure(const storage::StoreError &error);
    static QCoro::Task<> run(QPointer<AppDatabase> self, async::Deferred<AppStoreResult> result,
                             std::optional<QString> setAsideTag);
    void startOpen(std::optional<QString> setAsideTag);
    DateTime now() const;

    std::shared_ptr<Scheduler> m_scheduler;
    TimerHandle m_slowTimer;
    bool m_slow = false;
    QString m_asideFile;
    bool m_started = false;
    Status m_status = Status::Loading;
    std::shared_ptr<storage::ObjectStore> m_store;
    bool m_newStore = false;
    std::optional<storage::StoreError> m_error;
    async::Deferred<AppStoreResult> m_result;
};

// Always alive; starts the open when first read.
extern const state::Provider<AppDatabase> appDatabaseProvider;

} // namespace kelmor
