#pragma once

// The register of running operations on an owner's saved courses and cached files.

#include "core/async/owner_operations.h"

#include <QCoro/QCoroTask>
#include <QtGlobal>

#include <type_traits>
#include <utility>

namespace kelmor {

// Every download, export, import or deletion of a saved course, and every download into
// the owner's file cache, runs under track(owner, …); deleting an owner's data first waits
// for waitForOwner(owner), so that no such operation still writes into the directories
// being removed. The register lives for the process and holds nothing on disk.
class OfflineCourseOperationLock {
public:
    // Runs `operation` with a marker under `owner` until it ends, however it ends, and
    // hands back exactly its result (or rethrows its exception).
    template <typename T>
    static QCoro::Task<T> track(qint64 owner, QCoro::Task<T> operation)
    {
        const async::OwnerOperations::Registration registration = running().track(owner);
        if constexpr (std::is_void_v<T>) {
            co_await std::move(operation);
        } else {
            co_return co_await std::move(operation);
        }
    }

    // Completes when `owner` has no tracked operation left, operations that start while it
    // waits included. Never fails.
    static QCoro::Task<> waitForOwner(qint64 owner);

    // How many tracked operations of `owner` are running now.
    static int runningOperations(qint64 owner);

private:
    static async::OwnerOperations &running();
};

} // namespace kelmor
