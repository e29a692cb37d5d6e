import QtQuick
import QtQuick.Controls
import Kelmor

// A check box of the student theme: a brand square with a white tick when checked, an
// outlined square when not; a round tint under the pointer and while pressed, and a ring
// while it has the keyboard focus, in place of the stock ripple, which the software
// renderer paints at the window's top-left corner. Space toggles it, and Enter does too.
CheckBox {
    id: control

    // False for a box whose row draws the ring.
    property bool focusRing: true

    Keys.onReturnPressed: {
        toggle()
        toggled()
    }
    Keys.onEnterPressed: {
        toggle()
        toggled()
    }

    spacing: KelmMetrics.spaceMedium
    // A disabled box and its text fade, but stay readable on the dark surface too.
    readonly property real faded: enabled ? 1 : 0.6
    font.pixelSize: KelmMetrics.fontBody

    indicator: Rectangle {
        implicitWidth: 20
        implicitHeight: 20
        x: control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: KelmMetrics.radiusSmall / 2
        color: control.checked ? KelmPalette.blue : "transparent"
        border.width: control.checked ? 0 : 2
        border.color: KelmPalette.muted
        opacity: control.faded

        KelmFocusRing {
            objectName: "focusRing"
            shown: control.focusRing && control.visualFocus
        }

        // Hover state layer around the box.
        Rectangle {
            anchors.centerIn: parent
            width: 36
            height: 36
            radius: 18
            color: KelmPalette.blueText
            opacity: !control.enabled ? 0 : control.down ? 0.12 : control.hovered ? 0.08 : 0
        }

        Canvas {
            id: tick
            anchors.fill: parent
            visible: control.checked
            property color tickColor: KelmPalette.onBlue
            onTickColorChanged: requestPaint()
            onVisibleChanged: requestPaint()
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                ctx.strokeStyle = tickColor
                ctx.lineWidth = 2.4
                ctx.lineCap = "round"
                ctx.lineJoin = "round"
                ctx.beginPath()
                ctx.moveTo(width * 0.24, height * 0.52)
                ctx.lineTo(width * 0.42, height * 0.70)
                ctx.lineTo(width * 0.78, height * 0.32)
                ctx.stroke()
            }
        }
    }

    contentItem: Text {
        text: control.text
        font: control.font
        color: KelmPalette.ink
        opacity: control.faded
        verticalAlignment: Text.AlignVCenter
        leftPadding: control.indicator.width + control.spacing
        wrapMode: Text.WordWrap
    }
}
