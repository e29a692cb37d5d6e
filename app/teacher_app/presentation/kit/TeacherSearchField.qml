import QtQuick
import QtQuick.Controls
import Kelmor

// A search field of the teacher side: the search icon, the hint, the teacher frame and
// the focus ring.
TextField {
    id: field

    leftPadding: KelmMetrics.spaceMedium + KelmMetrics.iconSize + KelmMetrics.spaceSmall
    rightPadding: KelmMetrics.spaceMedium
    topPadding: KelmMetrics.spaceMedium
    bottomPadding: KelmMetrics.spaceMedium
    font: TeacherTheme.fonts.bodyLarge
    color: TeacherTheme.ink
    placeholderTextColor: TeacherTheme.secondaryText
    selectByMouse: true
    Accessible.name: placeholderText

    background: Rectangle {
        implicitHeight: TeacherTheme.buttonHeight
        radius: TeacherTheme.fieldRadius
        color: TeacherTheme.surface
        border.width: field.activeFocus ? 2 : 1
        border.color: field.activeFocus ? TeacherTheme.primary : TeacherTheme.fieldBorder
        TeacherIcon {
            x: KelmMetrics.spaceMedium
            anchors.verticalCenter: parent.verticalCenter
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
