import QtQuick
import QtQuick.Controls
import Kelmor

// The frame a section's page is placed in, under the student theme: it keeps the
// window's title strip clear at the top and the floating bar's space at the bottom, as
// the shell does, and marks where those lie.
KelmThemeScope {
    id: host

    Item {
        objectName: "sectionFrame"
        anchors.fill: parent
        property real kelmTopInset: 34
        property real kelmBarInset: 84
    }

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
