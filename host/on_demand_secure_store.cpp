/*
 * Forwards secure-store operations to a store made by a separately loaded module. An operation
 * begins with target(), which resolves the module's factory if need be and keeps the store it
 * returns. Without a store the operation ends with the error from unavailable(); otherwise it
 * awaits the same operation on that store.
 */
#include "on_demand_secure_store.h"

namespace kelmor::host {

using engine::SecureStoreError;
using engine::SecureStoreResult;

OnDemandSecureStore::OnDemandSecureStore()
    : m_module(QStringLiteral("kelmor_secure_storage_plugin"), engine::kSecureStorageModuleInterface)
{
}

// Members are destroyed in reverse order of declaration, so m_store goes before m_module and the
// store's destructor runs while the module object still exists.
OnDemandSecureStore::~OnDemandSecureStore() = default;

engine::SecureStore *OnDemandSecureStore::target()
{
    // Until a store has been obtained, each call asks the module again, so one failed attempt does
    // not settle later operations.
    if (!m_store) {
        using Factory = engine::SecureStore *(*)();
        // The cast is unchecked: the export must have exactly the Factory signature. The returned
        // store belongs to m_store from here on.
        if (const auto factory = reinterpret_cast<Factory>(m_module.resolve(kFactory)))
            m_store.reset(factory());
    }
    return m_store.get();
}

SecureStoreError OnDemandSecureStore::unavailable() const
{
    // The module's error text is read at the time of the call, so this is meant to follow directly
    // on a target() that returned null.
    return SecureStoreError{QStringLiteral("secure storage unavailable: ") + m_module.errorString()};
}

QCoro::Task<SecureStoreResult<std::optional<QString>>> OnDemandSecureStore::read(QString key)
{
    engine::SecureStore *store = target();
    if (!store)
        co_return SecureStoreResult<std::optional<QString>>::fail(unavailable());
    QCoro::Task<SecureStoreResult<std::optional<QString>>> reading = store->read(std::move(key));
    co_return co_await std::move(reading);
}

QCoro::Task<SecureStoreResult<>> OnDemandSecureStore::write(QString key, QString value)
{
    engine::SecureStore *store = target();
    if (!store)
        co_return SecureStoreResult<>::fail(unavailable());
    QCoro::Task<SecureStoreResult<>> writing = store->write(std::move(key), std::move(value));
    co_return co_await std::move(writing);
}

QCoro::Task<SecureStoreResult<>> OnDemandSecureStore::remove(QString key)
{
    engine::SecureStore *store = target();
    if (!store)
        co_return SecureStoreResult<>::fail(unavailable());
    QCoro::Task<SecureStoreResult<>> removing = store->remove(std::move(key));
    co_return co_await std::move(removing);
}

QCoro::Task<SecureStoreResult<bool>> OnDemandSecureStore::containsKey(QString key)
{
    engine::SecureStore *store = target();
    if (!store)
        co_return SecureStoreResult<bool>::fail(unavailable());
    QCoro::Task<SecureStoreResult<bool>> looking = store->containsKey(std::move(key));
    co_return co_await std::move(looking);
}

QCoro::Task<SecureStoreResult<QMap<QString, QString>>> OnDemandSecureStore::readAll()
{
    engine::SecureStore *store = target();
    if (!store)
        co_return SecureStoreResult<QMap<QString, QString>>::fail(unavailable());
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> reading = store->readAll();
    co_return co_await std::move(reading);
}

QCoro::Task<SecureStoreResult<>> OnDemandSecureStore::removeAll()
{
    engine::SecureStore *store = target();
    if (!store)
        co_return SecureStoreResult<>::fail(unavailable());
    QCoro::Task<SecureStoreResult<>> removing = store->removeAll();
    co_return co_await std::move(removing);
}

} // namespace kelmor::host
