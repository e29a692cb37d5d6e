import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A switch row of the teacher side: a title, a subtitle and the switch showing `checked`;
// the whole row takes the click, Space and Enter, and the page answers `clicked`.
ItemDelegate {
    id: row

    property string title
    property string subtitle
    focusPolicy: Qt.StrongFocus
    padding: KelmMetrics.spaceMedium
    leftPadding: TeacherTheme.listPaddingH
    rightPadding: TeacherTheme.listPaddingH
    Accessible.role: Accessible.CheckBox
    Accessible.name: title
    Accessible.checked: checked
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        color: row.hovered ? TeacherTheme.primaryContainer : TeacherTheme.surface
        radius: TeacherTheme.fieldRadius
        border.width: 1
        border.color: TeacherTheme.outlineLight
        KelmFocusRing {
            shown: row.visualFocus
            radius: TeacherTheme.fieldRadius
            ringColor: TeacherTheme.focusRing
        }
    }

    contentItem: RowLayout {
        spacing: KelmMetrics.spaceLarge
        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Text {
                Layout.fillWidth: true
                text: row.title
                font: TeacherTheme.fonts.titleMedium
                color: row.enabled ? TeacherTheme.ink : TeacherTheme.outline
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: row.subtitle
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        TeacherSwitchMark {
            objectName: "switchMark"
            checked: row.checked
            enabled: row.enabled
        }
    }
}
