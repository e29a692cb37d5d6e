#pragma once

#include "kelmor/engine/result.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <variant>

namespace kelmor::engine {

// Why a secure-store operation did not happen (locked keychain, no secret service,
// time limit …). The message is for diagnosis; it never contains a stored value.
struct SecureStoreError {
    QString message;

    bool operator==(const SecureStoreError &other) const = default;
};

// The outcome of one secure-store operation: a value, or a SecureStoreError.
// SecureStoreResult<> carries no value on success.
template <typename T = std::monostate>
using SecureStoreResult = Result<T, SecureStoreError>;

// The platform's credential storage (the keychain plug-in registers one with the
// engine's platform services). Keys and values are texts; every key belongs to this
// application. Operations never throw: failures come back as SecureStoreError. The store
// must outlive every task it hands out.
class SecureStore {
public:
    virtual ~SecureStore();

    // The stored value, or nothing when the key is absent.
    virtual QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString key) = 0;
    // Adds or replaces.
    virtual QCoro::Task<SecureStoreResult<>> write(QString key, QString value) = 0;
    // Succeeds also when the key is absent.
    virtual QCoro::Task<SecureStoreResult<>> remove(QString key) = 0;
    virtual QCoro::Task<SecureStoreResult<bool>> containsKey(QString key) = 0;
    // Every key of this application with its value.
    virtual QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAll() = 0;
    virtual QCoro::Task<SecureStoreResult<>> removeAll() = 0;
};

// The version of SecureStore and its results, which the secure-storage module states as
// "kelmor_secure_storage_plugin_interface"; raised whenever they change (OnDemandModule
// refuses a module of another version).
inline constexpr std::uint64_t kSecureStorageModuleInterface = 1;

} // namespace kelmor::engine
