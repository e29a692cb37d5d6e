import QtQuick
import QtQuick.Controls
import Kelmor

// A round icon button of the teacher side with its tooltip, which is also its accessible
// name; Enter and Space press it, a ring shows while it has the keyboard.
ToolButton {
    id: control

    property string iconName
    property string tip

    focusPolicy: Qt.StrongFocus
    implicitWidth: TeacherTheme.iconButtonSize
    implicitHeight: TeacherTheme.iconButtonSize
    Accessible.name: tip
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()
    // Disabled while the work it started runs, it keeps the keyboard for when it is done.
    readonly property KelmFocusHold focusHold: KelmFocusHold { owner: control }
    TeacherToolTip {
        shown: control.hovered || control.visualFocus
        text: control.tip
    }
    contentItem: TeacherIcon {
        name: control.iconName
        color: control.enabled ? TeacherTheme.primary : TeacherTheme.outline
    }
    background: Rectangle {
        radius: height / 2
        color: control.hovered || control.down ? TeacherTheme.primaryContainer : "transparent"
        KelmFocusRing {
            shown: control.visualFocus
            radius: height / 2
            ringColor: TeacherTheme.focusRing
        }
    }
}
