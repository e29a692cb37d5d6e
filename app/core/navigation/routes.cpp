#include "core/navigation/routes.h"

#include "core/navigation/navigator.h"
#include "core/navigation/section_registry.h"

namespace kelmor {

void registerAppRoutes(Navigator &navigator)
{
    navigator.registerRoute(routes::login, modulePage(QStringLiteral("LoginScreen.qml")));
    navigator.registerRoute(routes::timetableSubgroups, modulePage(QStringLiteral("TimetableSubgroupsScreen.qml")));
    // The teacher side, the portal and the messenger are not part of this build yet:
    // their routes open a page that says so.
    const QUrl comingLater = modulePage(QStringLiteral("ComingLaterPage.qml"));
    navigator.registerRoute(routes::teacherEntry, comingLater,
                            {{QStringLiteral("title"), QStringLiteral("Рабочее пространство преподавателя")}});
    navigator.registerRoute(routes::elearningDashboard, comingLater);
    navigator.registerRoute(routes::messengerDashboard, comingLater);
    navigator.registerRoute(routes::chat, comingLater);
}

} // namespace kelmor
