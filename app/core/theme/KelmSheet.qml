import QtQuick
import QtQuick.Controls
import Kelmor

// A bottom sheet of the student theme: surface colour, top corners of radius 28.
Drawer {
    id: sheet

    edge: Qt.BottomEdge
    width: parent ? parent.width : 360
    topPadding: 24

    background: Rectangle {
        color: KelmPalette.surface
        radius: KelmMetrics.radiusSheet
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }
}
