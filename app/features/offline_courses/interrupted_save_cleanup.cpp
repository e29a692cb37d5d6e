/*
 * Runs a background removal of interrupted course saves when a published authentication change
 * counts as a sync start. The constructor subscribes to the notifier; the slot filters each
 * change, counts the start and hands a coroutine to fireAndForget. That coroutine waits for the
 * database before it touches the repository, and ends silently if the store does not open.
 */
#include "features/offline_courses/interrupted_save_cleanup.h"

#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/logging/log.h"
#include "core/storage/app_database_provider.h"
#include "features/offline_courses/course_chest_sync.h"
#include "features/offline_courses/offline_course_repository.h"

namespace kelmor {

namespace {

// Both pointers are taken by value, so the coroutine frame keeps the database and repository alive
// across its waits.
QCoro::Task<> clearWhenStoreOpen(std::shared_ptr<AppDatabase> database, std::shared_ptr<OfflineCourseRepository> repository)
{
    QCoro::Task<AppStoreResult> opening = database->future();
    const AppStoreResult opened = co_await std::move(opening);
    if (!opened)
        co_return;
    QCoro::Task<Result<int, OfflineCourseFailure>> clearing = repository->removeInterruptedSaves();
    const Result<int, OfflineCourseFailure> cleared = co_await std::move(clearing);
    // Whatever stays is tried again at the next sign-in.
    if (!cleared)
        qCWarning(lcStorage) << "saves of courses cut short not cleared";
}

} // namespace

InterruptedSaveCleanup::InterruptedSaveCleanup(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
{
    connect(container.read(authManagerNotifierProvider).get(), &AuthManagerNotifier::published, this,
            &InterruptedSaveCleanup::onPublished);
}

void InterruptedSaveCleanup::onPublished(const AuthState &previous, const AuthState &next)
{
    // The QPointer reads null once the container is destroyed, which must be ruled out before the
    // reads below.
    if (!m_container || !CourseChestSync::startsSync(previous, next))
        return;
    ++m_started;
    async::fireAndForget(clearWhenStoreOpen(m_container->read(appDatabaseProvider),
                                            m_container->read(offlineCourseRepositoryProvider)),
                         QStringLiteral("[OfflineCourses] Clearing interrupted saves"));
}

} // namespace kelmor
