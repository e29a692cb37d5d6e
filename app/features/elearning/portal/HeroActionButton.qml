import QtQuick
import QtQuick.Controls
import Kelmor

// A light button on the portal's dark header: its text on the hero's tint, and a red pill
// with `count` when it is above 0. Enter and Space press it.
AbstractButton {
    id: button

    property int count: 0

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    implicitHeight: KelmMetrics.compactControlHeight - KelmMetrics.spaceTiny
    implicitWidth: label.implicitWidth + 2 * KelmMetrics.spaceMedium + (count > 0 ? pill.width + KelmMetrics.spaceXSmall : 0)
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Item {
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            x: KelmMetrics.spaceMedium
            text: button.text
            color: KelmPalette.onBlue
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontBody
            font.weight: 700
        }
        Rectangle {
            id: pill
            objectName: button.objectName + "Count"
            visible: button.count > 0
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: label.right
            anchors.leftMargin: KelmMetrics.spaceXSmall
            width: Math.max(height, countText.implicitWidth + KelmMetrics.spaceSmall)
            height: KelmMetrics.spaceXLarge
            radius: height / 2
            color: KelmPalette.red
            Text {
                id: countText
                objectName: button.objectName + "CountText"
                anchors.centerIn: parent
                text: String(button.count)
                color: "white"
                font.pixelSize: KelmMetrics.fontCaption
                font.weight: 700
            }
        }
    }
    background: Rectangle {
        radius: height / 2
        color: button.down ? KelmPalette.heroChip : KelmPalette.heroTint
        KelmFocusRing { shown: button.visualFocus; radius: parent.radius + gap; border.color: KelmPalette.onBlue }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: KelmPalette.onBlue
            opacity: button.hovered ? 0.08 : 0
        }
    }
}
