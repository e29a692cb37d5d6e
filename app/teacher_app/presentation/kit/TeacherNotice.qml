import QtQuick
import QtQuick.Layouts
import Kelmor

// A message card: the icon (22) and the text in one row aligned at the top; the text wraps.
TeacherCard {
    id: notice

    property string text
    property string icon: "info"

    RowLayout {
        Layout.fillWidth: true
        spacing: KelmMetrics.spaceMedium
        TeacherIcon {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: TeacherTheme.noticeIconSize
            Layout.preferredHeight: TeacherTheme.noticeIconSize
            name: notice.icon
            color: TeacherTheme.secondaryText
        }
        Text {
            objectName: "noticeText"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            text: notice.text
            wrapMode: Text.Wrap
            font: TeacherTheme.fonts.bodyMedium
            color: TeacherTheme.ink
        }
    }
}
