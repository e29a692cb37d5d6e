import QtQuick
import QtQuick.Controls
import Kelmor

// A choice chip: outlined, filled with the container colour and ticked when chosen.
AbstractButton {
    id: chip

    checkable: false
    focusPolicy: Qt.StrongFocus
    leftPadding: KelmMetrics.spaceMedium
    rightPadding: KelmMetrics.spaceMedium
    topPadding: KelmMetrics.spaceSmall
    bottomPadding: KelmMetrics.spaceSmall
    Accessible.role: Accessible.RadioButton
    Accessible.name: text
    Accessible.checked: checked
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: Text {
        text: (chip.checked ? "✓ " : "") + chip.text
        font: TeacherTheme.fonts.labelLarge
        color: chip.checked ? TeacherTheme.primary : TeacherTheme.ink
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        implicitHeight: KelmMetrics.iconSize + 2 * KelmMetrics.spaceSmall
        radius: TeacherTheme.fieldRadius
        color: chip.checked ? TeacherTheme.primaryContainer
                            : (chip.hovered ? TeacherTheme.background : TeacherTheme.surface)
        border.width: 1
        border.color: chip.checked ? TeacherTheme.primary : TeacherTheme.outlineLight
        KelmFocusRing {
            shown: chip.visualFocus
            radius: TeacherTheme.fieldRadius
            ringColor: TeacherTheme.focusRing
        }
    }
}
