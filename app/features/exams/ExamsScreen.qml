import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The exams section: the header card "Экзамены" with the semester strip, then the
// countdown to the first exam and one card per exam, earliest first.
SemesterRecordsPage {
    id: screen
    objectName: "examsScreen"

    required property ExamsController controller

    choice: controller.semester
    title: "Экзамены"
    emptyText: "Нет экзаменов за выбранный семестр."
    failedText: "Ошибка загрузки экзаменов"
    model: controller.cards

    header: KelmCard {
        objectName: "examsCountdown"
        width: screen.list.width
        contentPadding: 18 // the summary card, a little roomier than the cards below

        RowLayout {
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: KelmMetrics.spaceLarge

            Label {
                objectName: "countdownNumber"
                visible: screen.controller.countdown.anyDate
                text: screen.controller.countdown.number
                color: KelmPalette.blueText
                font.family: KelmTheme.fontFamily
                font.pixelSize: 40 // the countdown is the figure of the screen
                font.weight: 800
            }
            RecordIcon {
                objectName: "countdownNoDate"
                visible: !screen.controller.countdown.anyDate
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                name: "event_busy"
                color: KelmPalette.blueText
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceHairline
                Label {
                    objectName: "countdownTitle"
                    Layout.fillWidth: true
                    text: screen.controller.countdown.title
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.titleMedium
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "countdownSession"
                    Layout.fillWidth: true
                    text: screen.controller.countdown.session
                    color: KelmPalette.muted
                    font: KelmTheme.fonts.bodySmall
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    delegate: ExamCard {}
}
