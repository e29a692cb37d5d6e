import QtQuick
import QtQuick.Controls
import Kelmor

// A button of the student theme. kind: "filled" and "elevated" (brand fill, white
// text), "outlined" (brand outline and text) or "text" (brand text only).
Button {
    id: control

    property string kind: "filled"
    readonly property bool solid: kind === "filled" || kind === "elevated"
    readonly property color foregroundColor: solid ? "white" : KelmPalette.blueText

    implicitWidth: Math.max(64, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: kind === "text" ? 40 : 48
    topInset: 0
    bottomInset: 0
    leftPadding: kind === "text" ? 12 : 24
    rightPadding: kind === "text" ? 12 : 24
    font.pixelSize: 14
    font.capitalization: Font.MixedCase
    font.weight: kind === "filled" ? 700 : 500
    font.letterSpacing: 0.1

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.foregroundColor
        opacity: control.enabled ? 1 : 0.38
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    background: Rectangle {
        radius: 16
        color: control.solid ? (control.enabled ? KelmPalette.blue : Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, 0.12)) : "transparent"
        border.width: control.kind === "outlined" ? 1.5 : 0
        border.color: control.enabled ? KelmPalette.blueText : Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, 0.12)

        // Hover and press state layer.
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.foregroundColor
            opacity: control.down ? 0.12 : control.hovered || control.visualFocus ? 0.08 : 0
        }
    }
}
