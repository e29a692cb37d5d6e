#pragma once

#include "core/auth/secure_store.h"

#include <QFlags>
#include <QMap>
#include <QString>

namespace kelmor {

// A SecureStore that keeps its values in memory, for tests. Every operation completes at
// once. failOperations() makes chosen operations fail, to exercise the callers' error
// paths; a failing operation changes nothing.
class InMemorySecureStore final : public SecureStore {
public:
    enum class Operation {
        read = 0x01,
        write = 0x02,
        remove = 0x04,
        containsKey = 0x08,
        readAll = 0x10,
        removeAll = 0x20,
    };
    Q_DECLARE_FLAGS(Operations, Operation)
    static constexpr Operations everyOperation = Operations(0x3f);

    InMemorySecureStore() = default;
    explicit InMemorySecureStore(QMap<QString, QString> values);

    // The chosen operations fail with `message` until clearFailures().
    void failOperations(Operations operations, QString message);
    void clearFailures();
    // Removing this one key fails with `message`, every other operation works.
    void failRemoving(QString key, QString message);

    // Direct access for setting up and checking a test.
    const QMap<QString, QString> &values() const { return m_values; }
    void setValues(QMap<QString, QString> values) { m_values = std::move(values); }
    // How many times anything was read (read, containsKey, readAll), failed or not.
    int reads() const { return m_reads; }

    QCoro::Task<SecureStoreResult<std::optional<QString>>> read(QString key) override;
    QCoro::Task<SecureStoreResult<>> write(QString key, QString value) override;
    QCoro::Task<SecureStoreResult<>> remove(QString key) override;
    QCoro::Task<SecureStoreResult<bool>> containsKey(QString key) override;
    QCoro::Task<SecureStoreResult<QMap<QString, QString>>> readAll() override;
    QCoro::Task<SecureStoreResult<>> removeAll() override;

private:
    std::optional<SecureStoreError> failureFor(Operation operation) const;

    QMap<QString, QString> m_values;
    Operations m_failing;
    QString m_failureMessage;
    QString m_unremovableKey;
    int m_reads = 0;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(InMemorySecureStore::Operations)

} // namespace kelmor
