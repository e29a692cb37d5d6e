import QtQuick
import QtQuick.Controls
import Kelmor

// A round action with a sign and its tool tip (on a portal header by default) and, when
// `badge` is above 0, the count in a small red disc at the upper right.
AbstractButton {
    id: button

    property string glyph
    property string tip
    property int badge: 0
    property color glyphColor: KelmPalette.onBlue
    property color fill: KelmPalette.heroTint
    property color pressedFill: KelmPalette.heroChip

    implicitWidth: KelmMetrics.compactControlHeight
    implicitHeight: KelmMetrics.compactControlHeight
    focusPolicy: Qt.StrongFocus
    Accessible.name: tip
    ToolTip.text: tip
    ToolTip.visible: hovered || visualFocus
    ToolTip.delay: 600
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: button.glyph
        color: button.glyphColor
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontTitle
        font.weight: 700
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: height / 2
        color: button.down ? button.pressedFill : button.fill
        KelmFocusRing { shown: button.visualFocus; radius: parent.radius + gap; border.color: button.glyphColor }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: button.glyphColor
            opacity: button.hovered ? 0.08 : 0
        }
    }
    Rectangle {
        objectName: "badge"
        visible: button.badge > 0
        anchors.right: parent.right
        anchors.top: parent.top
        width: Math.max(height, count.implicitWidth + KelmMetrics.spaceSmall)
        height: count.implicitHeight + KelmMetrics.spaceHairline
        radius: height / 2
        color: KelmPalette.red
        Text {
            id: count
            objectName: "badgeCount"
            anchors.centerIn: parent
            text: button.badge
            color: KelmPalette.onBlue
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontCaption
            font.weight: 700
        }
    }
}
