import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The course's preparation for work without a network: the button, a progress line while
// it runs and what came of the last run.
ColumnLayout {
    id: view
    objectName: "prepareCourse"

    required property TeacherPrepareCourseController controller

    spacing: 0

    TeacherButton {
        objectName: "prepareCourseButton"
        Layout.fillWidth: true
        kind: "outlined"
        iconName: "download"
        enabled: !view.controller.busy
        text: view.controller.busy ? "Подготавливаем курс…" : "Подготовить офлайн, включая файлы"
        onClicked: view.controller.prepare()
    }
    ProgressBar {
        objectName: "prepareCourseProgress"
        Layout.fillWidth: true
        Layout.topMargin: KelmMetrics.spaceSmall
        visible: view.controller.busy
        indeterminate: visible
    }
    Text {
        objectName: "prepareCourseMessage"
        Layout.fillWidth: true
        Layout.topMargin: KelmMetrics.spaceMedium
        Layout.bottomMargin: KelmMetrics.spaceMedium
        visible: text !== ""
        text: view.controller.message
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}
