import QtQuick
import QtQuick.Controls
import Kelmor

// A filter chip: at rest on the page colour, selected in the brand colour with a white
// check mark.
AbstractButton {
    id: chip

    checkable: true
    implicitHeight: 32
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    leftPadding: checked ? KelmMetrics.spaceSmall : KelmMetrics.spaceLarge
    rightPadding: KelmMetrics.spaceLarge
    font.pixelSize: KelmMetrics.fontBody
    font.weight: checked ? 700 : 600

    contentItem: Row {
        spacing: KelmMetrics.spaceXSmall
        Text {
            visible: chip.checked
            text: "✓"
            color: KelmPalette.onBlue
            font.pixelSize: KelmMetrics.fontBody
            font.weight: 700
            anchors.verticalCenter: parent.verticalCenter
        }
        Text {
            text: chip.text
            font: chip.font
            color: chip.checked ? KelmPalette.onBlue : KelmPalette.ink
            anchors.verticalCenter: parent.verticalCenter
        }
    }

    background: Rectangle {
        radius: KelmMetrics.radiusCard
        color: chip.checked ? KelmPalette.blue : KelmPalette.background
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: chip.checked ? KelmPalette.onBlue : KelmPalette.ink
            opacity: chip.down ? 0.12 : chip.hovered ? 0.08 : 0
        }
    }
}
