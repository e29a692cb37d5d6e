/*
 * Keeps two registers for the whole process: keys that make work on one saved course exclusive,
 * and the running operations of each owner. They are independent: acquire does not register an
 * operation, and track takes no key. Exclusive work therefore needs both, with release called
 * afterwards.
 */
#include "features/offline_courses/offline_course_operation_lock.h"

namespace kelmor {

async::OwnerOperations &OfflineCourseOperationLock::running()
{
    static async::OwnerOperations operations;
    return operations;
}

QSet<QString> &OfflineCourseOperationLock::held()
{
    static QSet<QString> keys;
    return keys;
}

QString OfflineCourseOperationLock::key(OwnerId owner, qint64 courseId)
{
    return owner.toString() + u':' + QString::number(courseId);
}

// A second call for the same key returns false even from the same operation.
bool OfflineCourseOperationLock::acquire(OwnerId owner, qint64 courseId)
{
    const QString k = key(owner, courseId);
    if (held().contains(k))
        return false;
    held().insert(k);
    return true;
}

void OfflineCourseOperationLock::release(OwnerId owner, qint64 courseId)
{
    held().remove(key(owner, courseId));
}

bool OfflineCourseOperationLock::isHeld(OwnerId owner, qint64 courseId)
{
    return held().contains(key(owner, courseId));
}

QCoro::Task<> OfflineCourseOperationLock::waitForOwner(OwnerId owner)
{
    return running().waitUntilIdle(owner);
}

int OfflineCourseOperationLock::runningOperations(OwnerId owner)
{
    return running().running(owner);
}

} // namespace kelmor
