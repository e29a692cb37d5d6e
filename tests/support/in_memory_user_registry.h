#pragma once

#include "core/desktop/user_registry.h"

#include <QMap>

#include <functional>
#include <optional>

namespace kelmor {

// A UserRegistry in memory, for tests: keys exist only once created, values keep their
// type, and every call of a chosen kind can be made to fail.
class InMemoryUserRegistry final : public UserRegistry {
public:
    struct Value {
        enum class Type { string, binary };
        Type type = Type::string;
        QString text;    // a string's value
        QByteArray data; // a binary value's bytes

        static Value string(QString text) { return {Type::string, std::move(text), {}}; }
        static Value binary(QByteArray data) { return {Type::binary, {}, std::move(data)}; }
        bool operator==(const Value &) const = default;
    };
    enum class Operation { setString, setBinary, deleteValue };

    void createKey(const QString &keyPath);
    bool hasKey(const QString &keyPath) const { return m_keys.contains(keyPath); }
    std::optional<Value> value(const QString &keyPath, const QString &name) const;
    // Every call of `operation` fails with `message` from now on.
    void failOperation(Operation operation, QString message);

    RegistryResult setString(const QString &keyPath, const QString &name, const QString &value) override;
    RegistryResult setBinary(const QString &keyPath, const QString &name, const QByteArray &data) override;
    RegistryResult deleteValue(const QString &keyPath, const QString &name) override;

private:
    // Opens the key and hands its values to `change`, unless the key is missing or the
    // operation is made to fail.
    RegistryResult edit(const QString &keyPath, Operation operation,
                        const std::function<void(QMap<QString, Value> &)> &change);

    QMap<QString, QMap<QString, Value>> m_keys;
    QMap<Operation, QString> m_failing;
};

} // namespace kelmor
