/*
 * Models registry keys as a map from key path to named values. The three writing calls go through
 * edit(), which finds the key, applies a failure set by the test, and only then runs the caller's
 * change. A key has to be made with createKey() before anything can be written under it.
 */
#include "support/in_memory_user_registry.h"

namespace kelmor {

void InMemoryUserRegistry::createKey(const QString &keyPath)
{
    // operator[] inserts an empty key when there is none and leaves the values of an existing one
    // alone.
    m_keys[keyPath];
}

std::optional<InMemoryUserRegistry::Value> InMemoryUserRegistry::value(const QString &keyPath,
                                                                       const QString &name) const
{
    const auto key = m_keys.find(keyPath);
    // A missing key and a missing name both give nullopt; hasKey() tells them apart.
    if (key == m_keys.end() || !key->contains(name))
        return std::nullopt;
    return key->value(name);
}

void InMemoryUserRegistry::failOperation(Operation operation, QString message)
{
    m_failing[operation] = std::move(message);
}

RegistryResult InMemoryUserRegistry::edit(const QString &keyPath, Operation operation,
                                          const std::function<void(QMap<QString, Value> &)> &change)
{
    const auto key = m_keys.find(keyPath);
    // Tested before the failure set by the test, so a missing key reports its own message even
    // then.
    if (key == m_keys.end())
        return RegistryResult::fail(QStringLiteral("cannot open HKCU\\") + keyPath + QStringLiteral(": no such key"));
    if (m_failing.contains(operation))
        return RegistryResult::fail(m_failing.value(operation));
    change(*key);
    return RegistryResult::ok({});
}

RegistryResult InMemoryUserRegistry::setString(const QString &keyPath, const QString &name, const QString &value)
{
    return edit(keyPath, Operation::setString, [&](QMap<QString, Value> &values) {
        values.insert(name, Value::string(value));
    });
}

RegistryResult InMemoryUserRegistry::setBinary(const QString &keyPath, const QString &name, const QByteArray &data)
{
    return edit(keyPath, Operation::setBinary, [&](QMap<QString, Value> &values) {
        // insert() replaces what the name held, so a string becomes a binary value.
        values.insert(name, Value::binary(data));
    });
}

RegistryResult InMemoryUserRegistry::deleteValue(const QString &keyPath, const QString &name)
{
    return edit(keyPath, Operation::deleteValue, [&](QMap<QString, Value> &values) { values.remove(name); });
}

} // namespace kelmor
