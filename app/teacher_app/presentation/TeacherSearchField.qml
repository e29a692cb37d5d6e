import QtQuick
import QtQuick.Controls
import Kelmor

// A search field: the search icon before the text, the placeholder as its label, a ring
// while it has the keyboard.
TextField {
    id: field

    implicitHeight: TeacherTheme.buttonHeight
    leftPadding: TeacherTheme.iconButtonSize
    rightPadding: KelmMetrics.spaceLarge
    topPadding: 0
    bottomPadding: 0
    verticalAlignment: TextInput.AlignVCenter
    font: TeacherTheme.fonts.bodyLarge
    color: TeacherTheme.ink
    placeholderTextColor: TeacherTheme.secondaryText
    selectByMouse: true
    Accessible.name: placeholderText

    background: Rectangle {
        radius: TeacherTheme.fieldRadius
        color: TeacherTheme.surface
        border.width: 1
        border.color: field.hovered ? TeacherTheme.outline : TeacherTheme.fieldBorder
        TeacherIcon {
            anchors.verticalCenter: parent.verticalCenter
            x: KelmMetrics.spaceMedium
            name: "search"
            color: TeacherTheme.secondaryText
        }
        KelmFocusRing {
            shown: field.activeFocus
            radius: TeacherTheme.fieldRadius
            ringColor: TeacherTheme.focusRing
        }
    }
}
