import QtQuick
import QtQuick.Controls
import Kelmor

// A radio button of the student theme: an outlined circle, filled with a dot when
// chosen; a round tint under the pointer and while pressed, and a ring while it has the
// keyboard focus, in place of the stock ripple, which the software renderer paints at
// the window's top-left corner. Space chooses it, and Enter does too. The teacher side
// gives it its own colours.
RadioButton {
    id: control

    // False for a button whose row draws the ring.
    property bool focusRing: true
    property color markColor: KelmPalette.blue
    property color ringColor: KelmPalette.blueText
    property color inkColor: KelmPalette.ink
    property color outlineColor: KelmPalette.muted

    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    spacing: KelmMetrics.spaceMedium
    readonly property real faded: enabled ? 1 : 0.6
    font.pixelSize: KelmMetrics.fontBody

    indicator: Rectangle {
        objectName: "radioIndicator"
        implicitWidth: 20
        implicitHeight: 20
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: control.checked ? control.markColor : control.outlineColor
        opacity: control.faded

        // The tint under the pointer and while pressed.
        Rectangle {
            anchors.centerIn: parent
            width: 36
            height: 36
            radius: 18
            color: control.ringColor
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered ? 0.08 : 0
        }

        Rectangle {
            anchors.centerIn: parent
            width: 10
            height: 10
            radius: 5
            color: control.markColor
            visible: control.checked
        }

        KelmFocusRing {
            objectName: "focusRing"
            shown: control.focusRing && control.visualFocus
            ringColor: control.ringColor
            radius: height / 2
        }
    }

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.inkColor
        opacity: control.faded
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + (control.text ? control.spacing : 0)
        wrapMode: Text.WordWrap
    }
}
