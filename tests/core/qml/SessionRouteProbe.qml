import QtQuick
import Kelmor

// A screen bound to a session the way student screens are: its content while the route
// is current, the ended-session page from then on; under the student theme.
KelmThemeScope {
    id: screen

    required property StudentSessionRoute route

    Loader {
        anchors.fill: parent
        sourceComponent: screen.route.routeIsCurrent ? content : expired
    }

    Component {
        id: content
        Text {
            objectName: "routeContent"
            text: "Профиль студента"
        }
    }

    Component {
        id: expired
        ExpiredRoutePage {
            title: "Профиль"
        }
    }
}
