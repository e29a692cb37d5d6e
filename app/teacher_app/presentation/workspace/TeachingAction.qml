import QtQuick
import QtQuick.Layouts
import Kelmor

// The navy panel of teaching: the courses and, below, the attendance.
Rectangle {
    id: panel

    signal attendance()
    signal courses()

    implicitHeight: column.implicitHeight + 2 * TeacherTheme.panelPadding
    radius: TeacherTheme.panelRadius
    color: TeacherTheme.navy

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: TeacherTheme.panelPadding
        spacing: KelmMetrics.spaceMedium
        TeacherIcon {
            name: "book"
            color: TeacherTheme.surface
        }
        Text {
            Layout.fillWidth: true
            text: "Учебные курсы"
            font: TeacherTheme.fonts.titleLarge
            color: TeacherTheme.surface
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            text: "Материалы, работы студентов и объявления."
            font: TeacherTheme.fonts.bodyMedium
            color: TeacherTheme.primaryContainer
            wrapMode: Text.Wrap
        }
        TeacherButton {
            objectName: "openCourses"
            Layout.fillWidth: true
            kind: "white"
            text: "Открыть курсы Moodle"
            onClicked: panel.courses()
        }
        TeacherButton {
            objectName: "markAttendance"
            Layout.fillWidth: true
            kind: "onNavy"
            text: "Отметить посещаемость"
            onClicked: panel.attendance()
        }
    }
}
