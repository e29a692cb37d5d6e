import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The approval sheet of a service-centre application: a card per stage with its
// participants, and notes when the sheet is not formed yet or some role names are missing.
ColumnLayout {
    id: list
    objectName: "mfcApprovalList"

    // {title, steps} per stage, in order.
    property var stages: []
    property bool rolesUnresolved: false

    spacing: KelmMetrics.spaceSmall

    Label {
        Layout.fillWidth: true
        text: "Лист согласования"
        color: KelmPalette.ink
        font: KelmTheme.fonts.titleMedium
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "mfcApprovalEmpty"
        Layout.fillWidth: true
        visible: list.stages.length === 0
        text: "Лист согласования пока не сформирован."
        color: KelmPalette.muted
        font: KelmTheme.fonts.bodyMedium
        wrapMode: Text.Wrap
    }
    Label {
        objectName: "mfcApprovalUnresolved"
        Layout.fillWidth: true
        visible: list.rolesUnresolved
        text: "Часть названий ролей недоступна. Обновите заявку, чтобы загрузить их."
        color: KelmPalette.muted
        font: KelmTheme.fonts.bodySmall
        wrapMode: Text.Wrap
    }
    Repeater {
        model: list.stages
        Rectangle {
            id: stage
            required property var modelData
            required property int index
            objectName: "mfcStage" + index
            Layout.fillWidth: true
            implicitHeight: stageColumn.implicitHeight + 2 * KelmMetrics.spaceLarge
            radius: KelmMetrics.radiusCard
            color: KelmPalette.surface

            ColumnLayout {
                id: stageColumn
                anchors.fill: parent
                anchors.margins: KelmMetrics.spaceLarge
                spacing: KelmMetrics.spaceMedium

                Label {
                    objectName: "mfcStageTitle"
                    Layout.fillWidth: true
                    text: stage.modelData.title
                    color: KelmPalette.blueText
                    font: KelmTheme.fonts.labelLarge
                    wrapMode: Text.Wrap
                }
                Repeater {
                    model: stage.modelData.steps
                    ColumnLayout {
                        required property var modelData
                        required property int index
                        objectName: "mfcStep" + index
                        Layout.fillWidth: true
                        spacing: KelmMetrics.spaceMedium
                        KelmDivider {
                            Layout.fillWidth: true
                            visible: parent.index > 0
                        }
                        MfcApprovalStep {
                            Layout.fillWidth: true
                            step: parent.modelData
                        }
                    }
                }
            }
        }
    }
}
