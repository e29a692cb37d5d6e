/*
 * Creates named instances on demand and tears them down by subscription count, by name or all at
 * once. `read` and `listen` go through `ensure`, which runs the recipe and stamps the entry with a
 * generation and an order; teardown ends in `disposeEntry`. Subscriptions and queued checks carry
 * the generation, so one left from an earlier instance cannot touch a newer one of the same name.
 */
#include "core/state/provider_container.h"

#include <QQmlEngine>

#include <QMetaObject>

#include <algorithm>
#include <vector>

#include <stdexcept>

namespace kelmor::state {

void keepOutOfQmlOwnership(QObject *object)
{
    if (object)
        QQmlEngine::setObjectOwnership(object, QQmlEngine::CppOwnership);
}

ProviderSubscription::ProviderSubscription(ProviderContainer *container, QString name,
                                           std::uint64_t generation)
    : m_container(container)
    , m_name(std::move(name))
    , m_generation(generation)
{
}

ProviderSubscription::ProviderSubscription(ProviderSubscription &&other) noexcept
    : m_container(std::move(other.m_container))
    , m_name(std::move(other.m_name))
    , m_generation(other.m_generation)
{
    // The source must end up empty, or its destructor would release the same subscription again.
    other.m_container = nullptr;
}

ProviderSubscription &ProviderSubscription::operator=(ProviderSubscription &&other) noexcept
{
    if (this != &other) {
        // `listen` has already counted the new subscription, so listening again to the same
        // provider goes from 1 to 2 and back to 1 without disposing the instance.
        release();
        m_container = std::move(other.m_container);
        m_name = std::move(other.m_name);
        m_generation = other.m_generation;
        other.m_container = nullptr;
    }
    return *this;
}

ProviderSubscription::~ProviderSubscription()
{
    release();
}

void ProviderSubscription::release()
{
    if (m_container)
        m_container->releaseSubscription(m_name, m_generation);
    m_container = nullptr;
}

ProviderContainer::ProviderContainer(QObject *parent)
    : QObject(parent)
{
}

ProviderContainer::~ProviderContainer()
{
    disposeAll();
}

ProviderContainer::Entry &ProviderContainer::ensure(const QString &name,
                                                    const std::function<Entry()> &make)
{
    auto it = m_entries.find(name);
    if (it != m_entries.end())
        return it->second;
    // A recipe may read other providers and so re-enter here; a name still listed means the chain
    // came back to itself, as when A reads B and B reads A.
    if (m_creating.contains(name))
        throw std::logic_error("provider depends on itself: " + name.toStdString());
    m_creating.append(name);
    Entry entry;
    try {
        entry = make();
    } catch (...) {
        // Left in the list, the name would make the next read fail as a cycle.
        m_creating.removeAll(name);
        throw;
    }
    m_creating.removeAll(name);
    entry.generation = m_nextGeneration++;
    // Numbered after `make` returns, so dependencies come first: if A's recipe creates B, B gets 1
    // and A gets 2, and `disposeAll` drops A before B.
    entry.order = m_nextOrder++;
    return m_entries.emplace(name, std::move(entry)).first->second;
}

void ProviderContainer::scheduleAutoDispose(const QString &name, std::uint64_t generation)
{
    QPointer<ProviderContainer> self(this);
    // Queued so that the reader can still subscribe in this turn; the check then finds a count
    // above zero and leaves the entry.
    QMetaObject::invokeMethod(
        this,
        [self, name, generation]() {
            if (!self)
                return;
            auto it = self->m_entries.find(name);
            if (it != self->m_entries.end() && it->second.generation == generation
                && it->second.subscribers == 0)
                self->disposeEntry(name);
        },
        Qt::QueuedConnection);
}

void ProviderContainer::releaseSubscription(const QString &name, std::uint64_t generation)
{
    auto it = m_entries.find(name);
    if (it == m_entries.end() || it->second.generation != generation)
        return;
    if (--it->second.subscribers <= 0 && !it->second.keepAlive)
        disposeEntry(name);
}

void ProviderContainer::disposeEntry(const QString &nameRef)
{
    // A copy: callers may pass the key of the very entry that is erased below.
    const QString name = nameRef;
    auto it = m_entries.find(name);
    if (it == m_entries.end())
        return;
    // Out of the map before the callback runs, so a callback that reads this name gets a new
    // instance.
    Entry entry = std::move(it->second);
    m_entries.erase(it);
    if (entry.dispose)
        entry.dispose();
    // Drops only the container's share, and only after `dispose`, which has to lock a weak pointer
    // to it.
    entry.instance.reset();
    Q_EMIT disposed(name);
}

void ProviderContainer::invalidate(const QString &name)
{
    disposeEntry(name);
    // A family's name stands for every member of it, "name(argument)".
    const QString memberPrefix = name + u'(';
    // Names are collected first because disposal erases from the map being walked.
    QStringList members;
    for (const auto &[key, entry] : m_entries) {
        if (key.startsWith(memberPrefix))
            members << key;
    }
    for (const QString &member : std::as_const(members))
        disposeEntry(member);
}

void ProviderContainer::invalidateFamily(const QString &family)
{
    std::vector<std::pair<std::uint64_t, QString>> members;
    for (const auto &[name, entry] : m_entries)
        if (entry.family == family)
            members.emplace_back(entry.order, name);
    std::sort(members.begin(), members.end());
    for (const auto &member : members)
        disposeEntry(member.second);
}

void ProviderContainer::invalidateInOrder(std::initializer_list<QString> names)
{
    for (const QString &name : names)
        invalidate(name);
}

void ProviderContainer::invalidateInOrder(const QStringList &names)
{
    for (const QString &name : names)
        invalidate(name);
}

void ProviderContainer::disposeAll()
{
    // The newest is searched for afresh each round, since a dispose callback may add or remove
    // entries.
    while (!m_entries.empty()) {
        auto newest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (it->second.order > newest->second.order)
                newest = it;
        disposeEntry(newest->first);
    }
}

} // namespace kelmor::state
