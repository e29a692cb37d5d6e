#pragma once

// The register of running operations on an owner's saved courses and cached files.

#include "core/async/owner_operations.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <type_traits>
#include <utility>

namespace kelmor {

// What an exclusive operation answers when the course it asks for is held by another one.
namespace offline_course_busy_messages {
inline constexpr char16_t deletion[] = u"Дождитесь завершения загрузки или экспорта курса.";
inline constexpr char16_t download[] = u"Курс уже загружается или экспортируется.";
inline constexpr char16_t exportArchive[] = u"Курс уже загружается или экспортируется.";
inline constexpr char16_t import[] = u"Этот архив уже импортируется.";
} // namespace offline_course_busy_messages

// Every download, export, import or deletion of a saved course, and every download into
// the owner's file cache, runs under track(owner, …); deleting an owner's data first waits
// for waitForOwner(owner), so that no such operation still writes into the directories
// being removed. The register lives for the process and holds nothing on disk.
//
// A download, export, import or deletion of one saved course is exclusive: it takes the
// session snapshot, then acquire(owner, course) — failing at once with its own message of
// offline_course_busy_messages when the key is held, never waiting —, runs under track()
// and releases the key however it ended. Other courses, and the same course of another
// owner, never conflict.
class OfflineCourseOperationLock {
public:
    // Takes the key "<owner>:<courseId>"; false when it is already held.
    static bool acquire(OwnerId owner, qint64 courseId);
    // Gives the key back (nothing when it is not held).
    static void release(OwnerId owner, qint64 courseId);
    // Whether the key is held now.
    static bool isHeld(OwnerId owner, qint64 courseId);

    // Runs `operation` with a marker under `owner` until it ends, however it ends, and
    // hands back exactly its result (or rethrows its exception).
    template <typename T>
    static QCoro::Task<T> track(OwnerId owner, QCoro::Task<T> operation)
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
    static QCoro::Task<> waitForOwner(OwnerId owner);

    // How many tracked operations of `owner` are running now.
    static int runningOperations(OwnerId owner);

private:
    static async::OwnerOperations &running();
    static QSet<QString> &held();
    static QString key(OwnerId owner, qint64 courseId);
};

} // namespace kelmor
