import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A bottom sheet of the teacher side: it lies on the window's overlay, outside every
// scope, so it sets the teacher theme itself, with a drag handle and at most 80 % of the
// window's height.
Drawer {
    id: sheet

    edge: Qt.BottomEdge
    focus: true
    width: parent ? parent.width : implicitWidth
    height: Math.min(implicitHeight, (parent ? parent.height : implicitHeight) * 0.8)
    topPadding: KelmMetrics.spaceXLarge
    bottomPadding: KelmMetrics.spaceXLarge
    leftPadding: KelmMetrics.spaceXLarge
    rightPadding: KelmMetrics.spaceXLarge

    font.family: TeacherTheme.fontFamily
    font.pixelSize: TeacherTheme.fonts.bodyMedium.pixelSize
    Material.theme: Material.Light
    Material.primary: TeacherTheme.primary
    Material.accent: TeacherTheme.primary
    Material.background: TeacherTheme.surface
    Material.foreground: TeacherTheme.ink
    Overlay.modal: Rectangle {
        objectName: "teacherScrim"
        color: TeacherTheme.scrim
    }

    // The keyboard goes back to the control that opened the sheet when it closes.
    readonly property KelmFocusReturn focusReturn: KelmFocusReturn { popup: sheet }

    background: Rectangle {
        color: TeacherTheme.surface
        radius: TeacherTheme.cardRadius
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
        Rectangle {
            objectName: "dragHandle"
            anchors.horizontalCenter: parent.horizontalCenter
            y: KelmMetrics.spaceSmall
            width: KelmMetrics.sheetHandleWidth
            height: KelmMetrics.sheetHandleHeight
            radius: height / 2
            color: TeacherTheme.outlineLight
        }
    }
}
