#include "core/navigation/routes.h"

#include "core/navigation/navigator.h"

namespace kelmor {

void registerAppRoutes(Navigator &navigator)
{
    navigator.registerRoute(routes::login, QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/LoginScreen.qml")));
    navigator.registerRoute(routes::timetableSubgroups,
                            QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/TimetableSubgroupsScreen.qml")));
    // The teacher entry arrives with the teacher side. The portal and the messenger are
    // not part of this build yet: their routes open a page that says so.
    const QUrl comingLater(QStringLiteral("qrc:/qt/qml/Kelmor/ComingLaterPage.qml"));
    navigator.registerRoute(routes::elearningDashboard, comingLater);
    navigator.registerRoute(routes::messengerDashboard, comingLater);
    navigator.registerRoute(routes::chat, comingLater);
}

} // namespace kelmor
