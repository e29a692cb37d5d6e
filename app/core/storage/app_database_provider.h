#pragma once

#include "core/async/deferred.h"
#include "core/state/provider_container.h"
#include "core/storage/collection_catalogue.h"
#include "core/storage/collection_schema.h"
#include "core/storage/store_error.h"
#include "core/storage/store_upgrade_guard.h"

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
// rollback when anything after prepare fails.
QCoro::Task<AppStoreResult> openAppDatabase();

// The guarded open itself, for a caller that already holds the guard's lock.
QCoro::Task<AppStoreResult> openAppDatabaseLocked(storage::StoreUpgradeGuard guard, QString appDataDirectory);

// The open store as the application's state: loading while the open runs, then the store
// or the open's failure for the rest of the process.
class AppDatabase : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The store is provided by the application")
    Q_PROPERTY(bool loading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ hasFailed NOTIFY stateChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY stateChanged)
public:
    enum class Status { Loading, Data, Error };

    explicit AppDatabase(QObject *parent = nullptr);
    ~AppDatabase() override;

    // Starts the open; later calls do nothing.
    void build();

    Status status() const { return m_status; }
    bool isLoading() const { return m_status == Status::Loading; }
    bool hasFailed() const { return m_status == Status::Error; }
    // The store once open, otherwise null.
    std::shared_ptr<storage::ObjectStore> store() const { return m_store; }
    std::optional<storage::StoreError> error() const { return m_error; }
    QString errorText() const { return m_error ? m_error->message : QString(); }

    // Completes with the store, or the open's failure, once the open has finished.
    QCoro::Task<AppStoreResult> future() const;

Q_SIGNALS:
    void stateChanged();

private:
    static QCoro::Task<> run(QPointer<AppDatabase> self, async::Deferred<AppStoreResult> result);

    bool m_started = false;
    Status m_status = Status::Loading;
    std::shared_ptr<storage::ObjectStore> m_store;
    std::optional<storage::StoreError> m_error;
    async::Deferred<AppStoreResult> m_result;
};

// Always alive; starts the open when first read.
extern const state::Provider<AppDatabase> appDatabaseProvider;

} // namespace kelmor
