import QtQuick
import QtQuick.Controls
import Kelmor

// The floating action button: brand fill, white content, no shadow, radius 20.
Button {
    id: fab

    implicitWidth: Math.max(56, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: KelmMetrics.largeControlHeight
    topInset: 0
    bottomInset: 0
    leftPadding: KelmMetrics.spaceLarge
    rightPadding: KelmMetrics.spaceLarge
    font.pixelSize: KelmMetrics.fontTitleLarge
    font.capitalization: Font.MixedCase
    font.weight: 700

    contentItem: Text {
        text: fab.text
        font: fab.font
        color: KelmPalette.onBlue
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: KelmMetrics.radiusCard
        color: KelmPalette.blue
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: KelmPalette.onBlue
            opacity: fab.down ? 0.12 : fab.hovered ? 0.08 : 0
        }
    }
}
