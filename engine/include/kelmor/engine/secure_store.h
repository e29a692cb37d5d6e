#pragma once

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>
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
class SecureStoreResult {
public:
    using ValueType = T;

    static SecureStoreResult ok(T value = T{}) { return SecureStoreResult(std::in_place_index<0>, std::move(value)); }
    static SecureStoreResult fail(SecureStoreError error)
    {
        return SecureStoreResult(std::in_place_index<1>, std::move(error));
    }

    bool isOk() const { return m_data.index() == 0; }
    bool isError() const { return m_data.index() == 1; }
    explicit operator bool() const { return isOk(); }

    const T &value() const & { return std::get<0>(m_data); }
    T &&value() && { return std::get<0>(std::move(m_data)); }
    const SecureStoreError &error() const { return std::get<1>(m_data); }

    bool operator==(const SecureStoreResult &other) const = default;

private:
    template <std::size_t I, typename V>
    SecureStoreResult(std::in_place_index_t<I> tag, V &&v)
        : m_data(tag, std::forward<V>(v))
    {
    }

    std::variant<T, SecureStoreError> m_data;
};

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

} // namespace kelmor::engine
