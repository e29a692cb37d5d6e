#include "core/navigation/routes.h"

#include "core/navigation/navigator.h"

namespace kelmor {

void registerAppRoutes(Navigator &navigator)
{
    navigator.registerRoute(routes::login, QUrl(QStringLiteral("qrc:/qt/qml/Kelmor/LoginScreen.qml")));
    // The teacher entry arrives with the teacher side.
}

} // namespace kelmor
