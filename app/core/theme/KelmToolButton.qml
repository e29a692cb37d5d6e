import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A tool button of the student theme: a round tint under the pointer and while pressed,
// and a focus ring, in place of the stock ripple, which the software renderer paints at
// the window's top-left corner rather than on the button.
ToolButton {
    id: control

    // False for a button that draws a ring of its own.
    property bool focusRing: true
    // The keyboard stays here while the button is disabled or hidden by the work it started.
    readonly property KelmFocusHold focusHold: KelmFocusHold { owner: control }

    background: Rectangle {
        implicitWidth: control.Material.touchTarget
        implicitHeight: control.Material.touchTarget
        radius: Math.min(width, height) / 2
        readonly property real tint: !control.enabled ? 0 : control.down ? 0.12 : control.hovered ? 0.08 : 0
        color: Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, tint)

        KelmFocusRing {
            objectName: "focusRing"
            shown: control.focusRing && control.visualFocus
            radius: height / 2
        }
    }
}
