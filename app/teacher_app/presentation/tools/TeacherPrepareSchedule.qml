import QtQuick
import QtQuick.Layouts
import Kelmor

// Four weeks of timetable saved for work without a network: the button and what came of
// the last run.
ColumnLayout {
    id: view
    objectName: "prepareSchedule"

    required property TeacherPrepareScheduleController controller

    spacing: KelmMetrics.spaceSmall

    TeacherButton {
        objectName: "prepareScheduleButton"
        // As wide as its text, but never past the column: a large text wraps it instead.
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        kind: "outlined"
        iconName: "download"
        enabled: !view.controller.busy
        text: view.controller.busy ? "Сохраняем недели…" : "Сохранить расписание на месяц"
        onClicked: view.controller.prepare()
    }
    Text {
        objectName: "prepareScheduleMessage"
        Layout.fillWidth: true
        visible: text !== ""
        text: view.controller.message
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
