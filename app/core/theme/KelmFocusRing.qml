import QtQuick
import Kelmor

// The ring around a control that has the keyboard focus (reached with Tab): put it in
// the control's background or indicator; it shows only while `shown`.
Rectangle {
    property bool shown: false
    property real gap: 4

    anchors.fill: parent
    anchors.margins: -gap
    radius: KelmMetrics.radiusSmall
    color: "transparent"
    border.width: 2
    border.color: KelmPalette.blueText
    visible: shown
}
