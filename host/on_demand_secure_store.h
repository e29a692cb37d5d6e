#pragma once

#include <kelmor/engine/on_demand_module.h>
#include <kelmor/engine/secure_store.h>

#include <memory>

namespace kelmor::host {

// The engine's secure store, handed out at start-up without loading the keychain: the
// secure-storage module (QtKeychain and what it pulls in) is loaded on the first
// operation, and its keychain store does the work from then on. Without the module every
// operation fails with a SecureStoreError; there is no plaintext fallback.
class OnDemandSecureStore final : public engine::SecureStore {
public:
    // The module's export that makes its store: engine::SecureStore *<name>().
    static constexpr char kFactory[] = "kelmor_secure_storage_create_store";

    OnDemandSecureStore();
    ~OnDemandSecureStore() override;

    // Loads the module on the first call; the keychain store, or null without the module.
    engine::SecureStore *target();
    bool isLoaded() const { return m_store != nullptr; }

    QCoro::Task<engine::SecureStoreResult<std::optional<QString>>> read(QString key) override;
    QCoro::Task<engine::SecureStoreResult<>> write(QString key, QString value) override;
    QCoro::Task<engine::SecureStoreResult<>> remove(QString key) override;
    QCoro::Task<engine::SecureStoreResult<bool>> containsKey(QString key) override;
    QCoro::Task<engine::SecureStoreResult<QMap<QString, QString>>> readAll() override;
    QCoro::Task<engine::SecureStoreResult<>> removeAll() override;

private:
    engine::SecureStoreError unavailable() const;

    engine::OnDemandModule m_module;
    std::unique_ptr<engine::SecureStore> m_store;
};

} // namespace kelmor::host
