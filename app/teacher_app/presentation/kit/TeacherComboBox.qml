import QtQuick
import QtQuick.Controls
import Kelmor

// A drop-down of the teacher side: the field's frame of the teacher theme around the
// themed list (KelmComboBox: its own entries and popup, none of Material's ripples or
// shadows, which Qt Quick's software renderer draws at the window's corner or leaves out).
// Space or the arrows open and move it; a ring shows while it has the keyboard.
KelmComboBox {
    id: box

    implicitHeight: TeacherTheme.buttonHeight
    focusPolicy: Qt.StrongFocus
    font: TeacherTheme.fonts.bodyLarge

    background: Rectangle {
        radius: TeacherTheme.fieldRadius
        color: box.hovered ? TeacherTheme.background : TeacherTheme.surface
        border.width: 1
        border.color: TeacherTheme.fieldBorder
        KelmFocusRing {
            shown: box.visualFocus
            radius: TeacherTheme.fieldRadius
            ringColor: TeacherTheme.focusRing
        }
    }
}
