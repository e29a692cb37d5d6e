#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <type_traits>

namespace kelmor::state {

// Tells QML that C++ owns `object` (nothing for null), so that no QML engine deletes it.
// Defined out of line so that this header needs no Qt QML header.
void keepOutOfQmlOwnership(QObject *object);

class ProviderContainer;

// A named recipe for one lazily created instance. keepAlive providers live until they
// are invalidated or the container goes; the others are disposed once the last
// subscription is released (or, when only read, on the next turn of the event loop).
template <typename T>
struct Provider {
    using ValueType = T;
    QString name;
    std::function<std::shared_ptr<T>(ProviderContainer &)> create;
    bool keepAlive = true;
    std::function<void(T &)> onDispose = {};
    // The ProviderFamily this provider is a member of; empty for a provider of its own.
    QString family = {};
};

inline QString familyKeyOf(const QString &value) { return value; }
template <typename A>
    requires std::is_arithmetic_v<A>
QString familyKeyOf(A value)
{
    return QString::number(value);
}
template <typename A>
    requires requires(const A &a) { a.familyKey(); }
QString familyKeyOf(const A &value)
{
    return value.familyKey();
}

// Providers built from an argument; each argument gets its own instance "name(arg)".
template <typename T, typename Arg>
struct ProviderFamily {
    QString name;
    std::function<std::shared_ptr<T>(ProviderContainer &, const Arg &)> create;
    bool keepAlive = true;
    std::function<void(T &)> onDispose = {};

    Provider<T> operator()(const Arg &arg) const
    {
        auto factory = create;
        return Provider<T>{name + u'(' + familyKeyOf(arg) + u')',
                           [factory, arg](ProviderContainer &c) { return factory(c, arg); },
                           keepAlive, onDispose, name};
    }
};

// Holds a reference to an auto-dispose provider's instance while it lives.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    ProviderSubscription(ProviderSubscription &&other) noexcept;
    ProviderSubscription &operator=(ProviderSubscription &&other) noexcept;
    ProviderSubscription(const ProviderSubscription &) = delete;
    ProviderSubscription &operator=(const ProviderSubscription &) = delete;
    ~ProviderSubscription();
    void release();

private:
    friend class ProviderContainer;
    ProviderSubscription(ProviderContainer *container, QString name, std::uint64_t generation);
    QPointer<ProviderContainer> m_container;
    QString m_name;
    std::uint64_t m_generation = 0;
};

// The application's state container: lazily created single instances by name, with
// overrides for tests, disposal in a given order and C++ ownership for every QObject it
// hands out (QML must never collect them).
class ProviderContainer : public QObject {
    Q_OBJECT
public:
    explicit ProviderContainer(QObject *parent = nullptr);
    ~ProviderContainer() override;

    template <typename T>
    std::shared_ptr<T> read(const Provider<T> &provider)
    {
        auto &entry = ensure(provider.name, [&]() { return makeEntry(provider); });
        if (!entry.keepAlive && entry.subscribers == 0)
            scheduleAutoDispose(provider.name, entry.generation);
        return std::static_pointer_cast<T>(entry.instance);
    }

    template <typename T>
    T &get(const Provider<T> &provider)
    {
        return *read(provider);
    }

    // Reads and keeps the instance alive while the subscription lives.
    template <typename T>
    std::shared_ptr<T> listen(const Provider<T> &provider, ProviderSubscription &subscription)
    {
        auto &entry = ensure(provider.name, [&]() { return makeEntry(provider); });
        ++entry.subscribers;
        subscription = ProviderSubscription(this, provider.name, entry.generation);
        return std::static_pointer_cast<T>(entry.instance);
    }

    bool exists(const QString &name) const { return m_entries.count(name) != 0; }
    template <typename T>
    bool exists(const Provider<T> &provider) const
    {
        return exists(provider.name);
    }

    // Disposes the instance (if created); the next read creates a new one. The name of a
    // family disposes every member of it.
    void invalidate(const QString &name);
    template <typename T>
    void invalidate(const Provider<T> &provider)
    {
        invalidate(provider.name);
    }
    // Disposes every member of the family `family` (by ProviderFamily::name), oldest first.
    void invalidateFamily(const QString &family);
    template <typename T, typename Arg>
    void invalidate(const ProviderFamily<T, Arg> &family)
    {
        invalidateFamily(family.name);
    }
    // Invalidates the named providers one after another in the given order.
    void invalidateInOrder(std::initializer_list<QString> names);
    void invalidateInOrder(const QStringList &names);

    // Whether an override was installed for `provider` (its instance may not exist yet).
    template <typename T>
    bool hasOverride(const Provider<T> &provider) const
    {
        return m_overrides.count(provider.name) != 0;
    }

    // Test and start-up overrides; take effect for instances created afterwards.
    template <typename T>
    void overrideWith(const Provider<T> &provider,
                      std::function<std::shared_ptr<T>(ProviderContainer &)> create)
    {
        m_overrides[provider.name] = [create](ProviderContainer &c) -> std::shared_ptr<void> {
            return create(c);
        };
    }
    template <typename T>
    void overrideWithValue(const Provider<T> &provider, std::shared_ptr<T> value)
    {
        overrideWith<T>(provider, [value](ProviderContainer &) { return value; });
    }

    // Disposes every instance, newest first.
    void disposeAll();

Q_SIGNALS:
    void disposed(const QString &name);

private:
    friend class ProviderSubscription;

    struct Entry {
        std::shared_ptr<void> instance;
        std::function<void()> dispose;
        bool keepAlive = true;
        int subscribers = 0;
        std::uint64_t generation = 0;
        std::uint64_t order = 0;
        QString family;
    };

    template <typename T>
    Entry makeEntry(const Provider<T> &provider)
    {
        std::shared_ptr<T> instance;
        const auto over = m_overrides.find(provider.name);
        if (over != m_overrides.end())
            instance = std::static_pointer_cast<T>(over->second(*this));
        else
            instance = provider.create(*this);
        if constexpr (std::is_base_of_v<QObject, T>) {
            if (instance)
                keepOutOfQmlOwnership(instance.get());
        }
        Entry entry;
        entry.keepAlive = provider.keepAlive;
        entry.family = provider.family;
        if (provider.onDispose && instance) {
            auto onDispose = provider.onDispose;
            std::weak_ptr<T> weak = instance;
            entry.dispose = [onDispose, weak]() {
                if (auto live = weak.lock())
                    onDispose(*live);
            };
        }
        entry.instance = std::move(instance);
        return entry;
    }

    Entry &ensure(const QString &name, const std::function<Entry()> &make);
    void scheduleAutoDispose(const QString &name, std::uint64_t generation);
    void releaseSubscription(const QString &name, std::uint64_t generation);
    void disposeEntry(const QString &name);

    std::map<QString, Entry> m_entries;
    std::map<QString, std::function<std::shared_ptr<void>(ProviderContainer &)>> m_overrides;
    std::uint64_t m_nextGeneration = 1;
    std::uint64_t m_nextOrder = 1;
    QStringList m_creating;
};

// Marks a QObject handed to QML as owned by C++.
template <typename T>
T *cppOwned(T *object)
{
    keepOutOfQmlOwnership(object);
    return object;
}

} // namespace kelmor::state
