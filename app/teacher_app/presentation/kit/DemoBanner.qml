import QtQuick
import QtQuick.Layouts
import Kelmor

// The demo marker at the top of a screen's content while the repository is the demo one.
Item {
    implicitHeight: row.implicitHeight + KelmMetrics.spaceLarge
    implicitWidth: row.implicitWidth

    RowLayout {
        id: row
        width: parent.width
        spacing: KelmMetrics.spaceSmall
        TeacherIcon {
            name: "flask"
            color: TeacherTheme.secondaryText
            Layout.preferredWidth: KelmMetrics.smallIconSize
            Layout.preferredHeight: KelmMetrics.smallIconSize
        }
        Text {
            Layout.fillWidth: true
            text: "Демонстрация · учебные данные"
            font: TeacherTheme.fonts.bodySmall
            color: TeacherTheme.secondaryText
            wrapMode: Text.Wrap
        }
    }
}
