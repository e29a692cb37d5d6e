import QtQuick
import QtQuick.Controls
import Kelmor

// A section screen under the student theme, in a frame that keeps the window's title
// strip clear at the top and the floating bar's space at the bottom, as the shell does.
KelmThemeScope {
    id: host

    required property QtObject controller
    // The screen's QML file in the module ("GradesScreen.qml").
    required property string screen

    Item {
        anchors.fill: parent
        property real kelmTopInset: 34
        property real kelmBarInset: 84

        Loader {
            objectName: "screenLoader"
            anchors.fill: parent
            Component.onCompleted: setSource("qrc:/qt/qml/Kelmor/" + host.screen, {controller: host.controller})
        }

        // Where the shell's title strip and bottom bar lie.
        Rectangle {
            width: parent.width
            height: 34
            color: "transparent"
            border.color: Qt.rgba(1, 0, 1, 0.4)
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter
            y: parent.height - 84 + 8
            width: Math.min(parent.width - 32, 420)
            height: 62
            radius: 31
            color: KelmPalette.navBar
            opacity: 0.9
        }
    }
}
