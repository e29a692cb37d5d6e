import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The course page's card of the cabinet: the subject the course is linked to with the
// link's state, two tiles with the Moodle score and the next deadline, and "Изменить
// связь" for a linked course. An imported copy shows none.
Rectangle {
    id: card
    objectName: "eosCourseCabinetCard"

    property alias bridge: logic.bridge
    property alias courseId: logic.courseId

    CourseCabinetCardController { id: logic }

    visible: logic.shown
    implicitHeight: visible ? column.implicitHeight + 2 * KelmMetrics.spaceLarge : 0
    radius: KelmMetrics.radiusCard
    color: KelmPalette.surface
    border.color: KelmPalette.line

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: KelmMetrics.spaceLarge
        spacing: KelmMetrics.spaceMedium

        RowLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceSmall
            Label {
                objectName: "cabinetSubject"
                Layout.fillWidth: true
                text: logic.subjectLine
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontBody
                font.weight: 700
                wrapMode: Text.Wrap
            }
            CourseLinkChip { look: logic.chip }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceSmall
            Repeater {
                model: [
                    {caption: "Баллы Moodle", value: logic.score, role: "blueText"},
                    {caption: "Ближайший срок", value: logic.deadline, role: logic.hasDeadline ? "red" : "ink"}
                ]
                delegate: Rectangle {
                    required property var modelData
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    implicitHeight: tile.implicitHeight + 2 * KelmMetrics.spaceMedium
                    radius: KelmMetrics.radiusMedium
                    color: KelmPalette.background
                    ColumnLayout {
                        id: tile
                        anchors.fill: parent
                        anchors.margins: KelmMetrics.spaceMedium
                        spacing: KelmMetrics.spaceHairline
                        Label {
                            text: modelData.caption
                            color: KelmPalette.muted
                            font.pixelSize: KelmMetrics.fontLabel
                        }
                        // Whole, however many lines it takes: cut after two, a narrow
                        // window lost the deadline's time.
                        Label {
                            Layout.fillWidth: true
                            text: modelData.value
                            color: KelmPalette[modelData.role]
                            font.pixelSize: KelmMetrics.fontBody
                            font.weight: 700
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }
        }
        KelmButton {
            objectName: "changeLinkButton"
            visible: logic.linked
            kind: "text"
            text: "Изменить связь"
            onClicked: logic.changeLink()
        }
    }
}
