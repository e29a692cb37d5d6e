/*
 * Compares each published authentication state with the one before it and starts the chest's sync
 * when a different student, or the first one, counts as signed in.
 */
#include "features/offline_courses/course_chest_sync.h"

#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "features/offline_courses/course_chest_service.h"

namespace kelmor {

namespace {

bool signedIn(const AuthState &state)
{
    // Offline counts as signed in, so going from offline to authenticated with the same studentId
    // starts nothing.
    return (state.status == AuthStatus::authenticated || state.status == AuthStatus::offline) && state.studentId.has_value();
}

} // namespace

CourseChestSync::CourseChestSync(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
{
    connect(container.read(authManagerNotifierProvider).get(), &AuthManagerNotifier::published, this,
            &CourseChestSync::onPublished);
}

bool CourseChestSync::startsSync(const AuthState &previous, const AuthState &next)
{
    if (!signedIn(next))
        return false;
    return !(signedIn(previous) && previous.studentId == next.studentId);
}

void CourseChestSync::onPublished(const AuthState &previous, const AuthState &next)
{
    if (!m_container || !startsSync(previous, next))
        return;
    ++m_started;
    // Subscribing comes first because it may create the chest, which begins a sync of its own; the
    // call below then returns at once while that one is running.
    const std::shared_ptr<CourseChestService> chest = m_container->listen(courseChestServiceProvider, m_chest);
    async::fireAndForget(chest->syncPendingInForeground(), QStringLiteral("[CourseChest] Sync after sign-in"));
}

} // namespace kelmor
