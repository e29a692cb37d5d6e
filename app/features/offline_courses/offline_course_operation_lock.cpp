#include "features/offline_courses/offline_course_operation_lock.h"

namespace kelmor {

async::OwnerOperations &OfflineCourseOperationLock::running()
{
    static async::OwnerOperations operations;
    return operations;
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
