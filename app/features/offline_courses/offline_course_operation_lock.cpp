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

QString OfflineCourseOperationLock::key(qint64 owner, qint64 courseId)
{
    return QString::number(owner) + u':' + QString::number(courseId);
}

bool OfflineCourseOperationLock::acquire(qint64 owner, qint64 courseId)
{
    const QString k = key(owner, courseId);
    if (held().contains(k))
        return false;
    held().insert(k);
    return true;
}

void OfflineCourseOperationLock::release(qint64 owner, qint64 courseId)
{
    held().remove(key(owner, courseId));
}

bool OfflineCourseOperationLock::isHeld(qint64 owner, qint64 courseId)
{
    return held().contains(key(owner, courseId));
}

QCoro::Task<> OfflineCourseOperationLock::waitForOwner(qint64 owner)
{
    return running().waitUntilIdle(owner);
}

int OfflineCourseOperationLock::runningOperations(qint64 owner)
{
    return running().running(owner);
}

} // namespace kelmor
