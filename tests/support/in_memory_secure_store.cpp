/*
 * Serves the secure-store calls from one map in memory and lets a test switch failures on and off.
 * Each operation asks failureFor() about its own flag before it touches the map, so a refused call
 * leaves the values as they were. remove() has a second check, for a single key that refuses to
 * go.
 */
#include "support/in_memory_secure_store.h"

namespace kelmor {

InMemorySecureStore::InMemorySecureStore(QMap<QString, QString> values)
    : m_values(std::move(values))
{
}

void InMemorySecureStore::failOperations(Operations operations, QString message)
{
    // Replaces the earlier set instead of adding to it: failing read and then write leaves only
    // write failing.
    m_failing = operations;
    m_failureMessage = std::move(message);
}

void InMemorySecureStore::clearFailures()
{
    m_failing = {};
    m_failureMessage.clear();
    m_unremovableKey.clear();
}

void InMemorySecureStore::failRemoving(QString key, QString message)
{
    m_unremovableKey = std::move(key);
    // The text is shared with failOperations(), so the later of the two calls words both kinds of
    // failure.
    m_failureMessage = std::move(message);
}

std::optional<SecureStoreError> InMemorySecureStore::failureFor(Operation operation) const
{
    if (!m_failing.testFlag(operation))
        return std::nullopt;
    return SecureStoreError{m_failureMessage};
}

QCoro::Task<SecureStoreResult<std::optional<QString>>> InMemorySecureStore::read(QString key)
{
    using R = SecureStoreResult<std::optional<QString>>;
    // Counted before the failure check, so that refused reads are included.
    ++m_reads;
    if (auto error = failureFor(Operation::read))
        co_return R::fail(*error);
    const auto it = m_values.constFind(key);
    // A missing key is a success holding nullopt, which keeps it apart from a stored empty string.
    co_return R::ok(it == m_values.cend() ? std::nullopt : std::optional<QString>(*it));
}

QCoro::Task<SecureStoreResult<>> InMemorySecureStore::write(QString key, QString value)
{
    if (auto error = failureFor(Operation::write))
        co_return SecureStoreResult<>::fail(*error);
    m_values.insert(key, value);
    co_return SecureStoreResult<>::ok();
}

QCoro::Task<SecureStoreResult<>> InMemorySecureStore::remove(QString key)
{
    if (auto error = failureFor(Operation::remove))
        co_return SecureStoreResult<>::fail(*error);
    // An empty m_unremovableKey means that none is set; without the first test, removing an empty
    // key would fail by default.
    if (!m_unremovableKey.isEmpty() && key == m_unremovableKey)
        co_return SecureStoreResult<>::fail(SecureStoreError{m_failureMessage});
    m_values.remove(key);
    co_return SecureStoreResult<>::ok();
}

QCoro::Task<SecureStoreResult<bool>> InMemorySecureStore::containsKey(QString key)
{
    ++m_reads;
    if (auto error = failureFor(Operation::containsKey))
        co_return SecureStoreResult<bool>::fail(*error);
    co_return SecureStoreResult<bool>::ok(m_values.contains(key));
}

QCoro::Task<SecureStoreResult<QMap<QString, QString>>> InMemorySecureStore::readAll()
{
    using R = SecureStoreResult<QMap<QString, QString>>;
    ++m_reads;
    if (auto error = failureFor(Operation::readAll))
        co_return R::fail(*error);
    co_return R::ok(m_values);
}

QCoro::Task<SecureStoreResult<>> InMemorySecureStore::removeAll()
{
    if (auto error = failureFor(Operation::removeAll))
        co_return SecureStoreResult<>::fail(*error);
    // The key given to failRemoving() is not consulted here, so it is cleared with the rest.
    m_values.clear();
    co_return SecureStoreResult<>::ok();
}

} // namespace kelmor
