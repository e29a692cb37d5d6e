import QtQuick
import Kelmor

// A pill label on the header card.
Rectangle {
    id: chip

    property alias text: caption.text
    property color backgroundColor: KelmPalette.heroChip
    property color textColor: KelmPalette.onBlue

    implicitWidth: caption.implicitWidth + 24
    implicitHeight: caption.implicitHeight + 12
    radius: height / 2
    color: backgroundColor

    Text {
        id: caption
        objectName: "heroChipText"
        anchors.centerIn: parent
        color: chip.textColor
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontLabel
        font.weight: 700
    }
}
