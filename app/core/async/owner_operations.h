#pragma once

#include "core/async/deferred.h"
#include "core/auth/owner_id.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <map>

namespace kelmor::async {

// The operations running per owner, so that deleting an owner's data can
// wait until none of them still writes. Lives on the UI thread; not thread-safe.
class OwnerOperations {
public:
    // Marks one operation of `owner` as running for as long as it lives.
    class Registration {
    public:
        Registration(const Registration &) = delete;
        Registration &operator=(const Registration &) = delete;
        ~Registration();

    private:
        friend class OwnerOperations;
        Registration(OwnerOperations &register_, OwnerId owner);

        OwnerOperations &m_register;
        OwnerId m_owner;
        quint64 m_id;
    };

    Registration track(OwnerId owner) { return Registration(*this, owner); }

    // Completes once the operations of `owner` that were running when it was called have
    // ended, however they ended. Never fails.
    QCoro::Task<> waitForRunning(OwnerId owner) const;
    // Completes once `owner` has no operation left, those that start meanwhile included.
    // Never fails.
    QCoro::Task<> waitUntilIdle(OwnerId owner) const;
    int running(OwnerId owner) const;

private:
    // Owner → operation id → completed when the operation ends. An owner is present only
    // while one of its operations runs.
    std::map<OwnerId, std::map<quint64, Deferred<void>>> m_byOwner;
    quint64 m_next = 1;
};

} // namespace kelmor::async
