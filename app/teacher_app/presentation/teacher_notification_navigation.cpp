/*
 * Counts the open teacher routes and holds one flag for a waiting reminder; every update ends with
 * changed(), so listeners re-read the combined state.
 */
#include "teacher_app/presentation/teacher_notification_navigation.h"

namespace kelmor {

TeacherNotificationNavigation::TeacherNotificationNavigation(QObject *parent)
    : QObject(parent)
{
}

void TeacherNotificationNavigation::registerRoute()
{
    ++m_routes;
    Q_EMIT changed();
}

void TeacherNotificationNavigation::unregisterRoute()
{
    // An unmatched removal stays at 0; a count of -1 would swallow the next registration.
    if (m_routes > 0)
        --m_routes;
    Q_EMIT changed();
}

void TeacherNotificationNavigation::request()
{
    m_pendingRequest = true;
    Q_EMIT changed();
}

void TeacherNotificationNavigation::take()
{
    m_pendingRequest = false;
    Q_EMIT changed();
}

const state::Provider<TeacherNotificationNavigation> teacherNotificationNavigationProvider{
    QStringLiteral("teacherNotificationNavigationProvider"),
    [](state::ProviderContainer &) { return std::make_shared<TeacherNotificationNavigation>(); },
};

} // namespace kelmor
