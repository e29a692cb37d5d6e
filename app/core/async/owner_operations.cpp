/*
 * Tracks the running operations of each owner through objects whose lifetime is the operation's. A
 * registration files an unfinished marker under a fresh id and, when destroyed, removes and
 * completes it. The waiting coroutines await copies of those markers, while running() counts them.
 */
#include "core/async/owner_operations.h"

#include <QList>

namespace kelmor::async {

OwnerOperations::Registration::Registration(OwnerOperations &register_, OwnerId owner)
    : m_register(register_)
    , m_owner(owner)
    , m_id(register_.m_next++)
{
    m_register.m_byOwner[owner].emplace(m_id, Deferred<void>());
}

OwnerOperations::Registration::~Registration()
{
    auto &byOwner = m_register.m_byOwner;
    const auto owner = byOwner.find(m_owner);
    if (owner == byOwner.end())
        return;
    const auto it = owner->second.find(m_id);
    if (it != owner->second.end()) {
        // The entry leaves the map before its marker completes, so a waiter that this resumes no
        // longer finds the operation in running().
        Deferred<void> done = it->second;
        owner->second.erase(it);
        done.complete();
    }
    if (owner->second.empty())
        byOwner.erase(owner);
}

QCoro::Task<> OwnerOperations::waitForRunning(OwnerId owner) const
{
    // The markers are copied out first because the map can change while the coroutine is
    // suspended; an operation registered after this loop is not waited for.
    QList<Deferred<void>> markers;
    if (const auto it = m_byOwner.find(owner); it != m_byOwner.end()) {
        for (const auto &[id, done] : it->second)
            markers.append(done);
    }
    for (const Deferred<void> &done : std::as_const(markers))
        co_await done;
}

QCoro::Task<> OwnerOperations::waitUntilIdle(OwnerId owner) const
{
    // Each round waits for the operations known at its start, then counts again to catch those
    // that began meanwhile.
    while (running(owner) > 0) {
        QCoro::Task<> waiting = waitForRunning(owner);
        co_await std::move(waiting);
    }
}

int OwnerOperations::running(OwnerId owner) const
{
    const auto it = m_byOwner.find(owner);
    return it == m_byOwner.end() ? 0 : int(it->second.size());
}

} // namespace kelmor::async
