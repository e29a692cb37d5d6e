#include "core/navigation/routes.h"

#include "core/navigation/navigator.h"
#include "core/navigation/section_registry.h"

namespace kelmor {

void registerAppRoutes(Navigator &navigator)
{
    navigator.registerRoute(routes::login, modulePage(QStringLiteral("LoginScreen.qml")));
    navigator.registerRoute(routes::timetableSubgroups, modulePage(QStringLiteral("TimetableSubgroupsScreen.qml")));
    // The teacher side, the portal, the messenger, the saved courses and the assistant
    // export are not part of this build yet: their routes open a page that says so.
    const QUrl comingLater = modulePage(QStringLiteral("ComingLaterPage.qml"));
    navigator.registerRoute(routes::teacherEntry, comingLater,
                            {{QStringLiteral("title"), QStringLiteral("Рабочее пространство преподавателя")}});
    navigator.registerRoute(routes::elearningDashboard, comingLater);
    navigator.registerRoute(routes::messengerDashboard, comingLater);
    navigator.registerRoute(routes::chat, comingLater);
    navigator.registerRoute(routes::savedCourses, comingLater,
                            {{QStringLiteral("title"), QStringLiteral("Сохранённые курсы")}});
    navigator.registerRoute(routes::assistantExport, comingLater,
                            {{QStringLiteral("title"), QStringLiteral("Данные для ассистента")}});
}

} // namespace kelmor
