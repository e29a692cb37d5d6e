import QtQuick
import Kelmor

// The ring around a control that has the keyboard focus (reached with Tab): put it in
// the control's background or indicator; it shows only while `shown`. The teacher side
// gives it its own `ringColor`.
Rectangle {
    property bool shown: false
    property real gap: 4
    property color ringColor: KelmPalette.blueText

    anchors.fill: parent
    anchors.margins: -gap
    radius: KelmMetrics.radiusSmall
    color: "transparent"
    border.width: 2
    border.color: ringColor
    visible: shown
}
