import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One participant of an approval sheet: the role, a badge with the state in the state's
// colour, and who decided the step or has it in work, with the date.
ColumnLayout {
    id: view

    // {label, statusText, state, people}; a person is {line, date}.
    required property var step
    readonly property color stateColor: step.state === "accepted" ? KelmPalette.green
        : step.state === "rejected" ? KelmPalette.red
        : step.state === "current" ? KelmPalette.blueText
        : KelmPalette.muted

    spacing: KelmMetrics.spaceXSmall

    Label {
        objectName: "mfcStepLabel"
        Layout.fillWidth: true
        text: view.step.label
        color: KelmPalette.ink
        font: KelmTheme.fonts.titleSmall
        wrapMode: Text.Wrap
    }
    Rectangle {
        objectName: "mfcStepBadge"
        Layout.maximumWidth: parent.width
        implicitWidth: badgeText.implicitWidth + 2 * KelmMetrics.spaceSmallPlus
        implicitHeight: badgeText.implicitHeight + 2 * KelmMetrics.spaceTiny
        radius: KelmMetrics.radiusSmall
        color: Qt.rgba(view.stateColor.r, view.stateColor.g, view.stateColor.b, 0.12)
        Label {
            id: badgeText
            objectName: "mfcStepStatus"
            anchors.fill: parent
            anchors.leftMargin: KelmMetrics.spaceSmallPlus
            anchors.rightMargin: KelmMetrics.spaceSmallPlus
            verticalAlignment: Text.AlignVCenter
            text: view.step.statusText
            color: view.stateColor
            font: KelmTheme.fonts.labelLarge
            elide: Text.ElideRight
        }
    }
    Repeater {
        model: view.step.people
        ColumnLayout {
            required property var modelData
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Label {
                objectName: "mfcStepPerson"
                Layout.fillWidth: true
                visible: text !== ""
                text: parent.modelData.line
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyMedium
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "mfcStepDate"
                Layout.fillWidth: true
                visible: text !== ""
                text: parent.modelData.date
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
        }
    }
}
