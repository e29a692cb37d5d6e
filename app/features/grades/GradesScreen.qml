import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The grades section: the semester strip in the header card, then the semester's summary
// and one card per subject from the stored grade report.
SemesterRecordsPage {
    id: screen
    objectName: "gradesScreen"

    required property GradesController controller

    choice: controller.semester
    emptyText: "Нет оценок за этот семестр."
    failedText: "Ошибка загрузки оценок"
    model: controller.cards

    header: KelmCard {
        id: summary
        objectName: "gradesSummary"
        width: screen.list.width
        contentPadding: 18 // the summary card, a little roomier than the cards below

        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: KelmMetrics.spaceLarge

            Label {
                objectName: "summaryValue"
                text: screen.controller.summary.value
                color: KelmPalette.blueText
                font.family: KelmTheme.fontFamily
                font.pixelSize: 36 // the summary is the figure of the screen
                font.weight: 800
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceHairline
                Label {
                    objectName: "summaryCaption"
                    Layout.fillWidth: true
                    text: screen.controller.summary.caption
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleSmall
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "summaryDetail"
                    Layout.fillWidth: true
                    text: screen.controller.summary.detail
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodySmall
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    delegate: GradeCard { bridge: screen.controller.bridge }
}
