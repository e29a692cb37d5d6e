import QtQuick
import QtQuick.Controls
import Kelmor

// A small chip: the lesson type in its colours, or a subgroup.
Rectangle {
    property alias text: caption.text
    property color textColor: KelmPalette.muted
    implicitWidth: caption.implicitWidth + 16
    implicitHeight: 22
    radius: height / 2
    color: KelmPalette.background
    Label {
        id: caption
        anchors.centerIn: parent
        color: parent.textColor
        font.pixelSize: KelmMetrics.fontLabel
        font.weight: 700
    }
}
