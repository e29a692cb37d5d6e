import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The "Контроль по дисциплине" block of a lesson: each form of control of the subject
// in the lesson's term with its dates. Empty without a session.
ColumnLayout {
    id: block
    objectName: "lessonAssessmentDetails"

    required property LessonAssessmentDetailsController controller

    visible: controller.present
    spacing: KelmMetrics.spaceSmall

    Label {
        objectName: "assessmentTitle"
        Layout.fillWidth: true
        text: "Контроль по дисциплине"
        color: KelmPalette.ink
        font: KelmTheme.fonts.titleSmall
    }

    KelmProgressBar {
        objectName: "assessmentProgress"
        Layout.fillWidth: true
        visible: block.controller.busy
        indeterminate: true
    }

    Label {
        objectName: "assessmentNone"
        Layout.fillWidth: true
        visible: block.controller.showsNoControl
        text: "Форма контроля —"
        color: KelmPalette.muted
        font: KelmTheme.fonts.bodyMedium
    }

    Repeater {
        model: block.controller.entries
        // The kind at the start, the dates at the end; the dates go below when both do
        // not fit on one line.
        Item {
            id: entry
            required property var modelData
            required property int index
            objectName: "assessmentEntry" + index
            Layout.fillWidth: true
            readonly property bool oneLine: kindLabel.implicitWidth + datesLabel.implicitWidth + 16 <= width
            implicitHeight: oneLine ? Math.max(kindLabel.height, datesLabel.height)
                                    : kindLabel.height + 2 + datesLabel.height

            Label {
                id: kindLabel
                objectName: "assessmentKind" + entry.index
                width: entry.oneLine ? implicitWidth : entry.width
                text: entry.modelData.kind
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyMedium
                wrapMode: Text.WordWrap
            }
            // One line per date, right-aligned beside the kind.
            Column {
                id: datesLabel
                objectName: "assessmentDates" + entry.index
                readonly property string text: entry.modelData.dates
                x: entry.oneLine ? entry.width - width : 0
                y: entry.oneLine ? 0 : kindLabel.height + 2

                Repeater {
                    model: datesLabel.text.split("\n")
                    Label {
                        required property string modelData
                        x: entry.oneLine ? datesLabel.width - width : 0
                        text: modelData
                        color: KelmPalette.ink
                        font.family: KelmTheme.fonts.bodyMedium.family
                        font.pixelSize: KelmTheme.fonts.bodyMedium.pixelSize
                        font.weight: Font.DemiBold
                    }
                }
            }
        }
    }

    RowLayout {
        objectName: "assessmentFailure"
        Layout.fillWidth: true
        visible: block.controller.failed
        spacing: KelmMetrics.spaceSmall
        Label {
            objectName: "assessmentFailureText"
            Layout.fillWidth: true
            text: "Не удалось обновить данные"
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodySmall
            wrapMode: Text.WordWrap
        }
        KelmButton {
            objectName: "assessmentRetry"
            kind: "text"
            text: "Повторить"
            onClicked: block.controller.retry()
        }
    }
}
