import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Отчёт": the whole support report as selectable text, and the button that copies it.
TeacherPresentation {
    id: page
    objectName: "teacherDiagnosticReportScreen"

    required property TeacherDiagnosticReportController controller

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: "Отчёт"
        onBack: page.StackView.view.backRequested()
    }

    Flickable {
        id: flick
        objectName: "reportList"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceXLarge
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(KelmMetrics.spaceXLarge, (flick.width - width) / 2)
            y: KelmMetrics.spaceXLarge
            width: Math.min(720, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceMedium

            Text {
                Layout.fillWidth: true
                text: "Проверьте текст и отправьте его с описанием проблемы."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            TeacherButton {
                objectName: "reportCopy"
                iconName: "copy"
                enabled: !page.controller.copying
                text: "Скопировать отчёт"
                onClicked: page.controller.copy()
            }
            Text {
                objectName: "reportMessage"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.controller.message
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            TextEdit {
                objectName: "reportText"
                Layout.fillWidth: true
                readOnly: true
                selectByMouse: true
                selectByKeyboard: true
                activeFocusOnTab: true
                text: page.controller.report
                font.family: "monospace"
                font.pixelSize: TeacherTheme.fonts.bodySmall.pixelSize
                color: TeacherTheme.ink
                selectionColor: TeacherTheme.primary
                selectedTextColor: TeacherTheme.surface
                wrapMode: TextEdit.Wrap
                Accessible.name: "Отчёт"
            }
        }
    }
}
