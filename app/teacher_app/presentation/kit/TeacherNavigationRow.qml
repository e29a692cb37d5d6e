import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A card row that opens another page: an icon, the title over the subtitle, a chevron.
ItemDelegate {
    id: row

    property string iconName
    property string title
    property string subtitle

    focusPolicy: Qt.StrongFocus
    padding: KelmMetrics.spaceLarge
    Accessible.role: Accessible.Button
    Accessible.name: title
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        color: row.hovered ? TeacherTheme.background : TeacherTheme.surface
        radius: TeacherTheme.cardRadius
        border.width: 1
        border.color: TeacherTheme.outlineLight
        KelmFocusRing {
            shown: row.visualFocus
            radius: TeacherTheme.cardRadius
            ringColor: TeacherTheme.focusRing
        }
    }
    contentItem: RowLayout {
        spacing: KelmMetrics.spaceMediumPlus
        TeacherIcon {
            name: row.iconName
            color: TeacherTheme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Text {
                Layout.fillWidth: true
                text: row.title
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: row.subtitle
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
        }
        TeacherIcon {
            name: "chevron"
            color: TeacherTheme.secondaryText
        }
    }
}
