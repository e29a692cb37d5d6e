import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The way from a lesson to its e-learning course: the linked course with its next
// deadline and a way to open it, or why there is none and a way to choose one. Draws
// nothing while the bridge has no value or no link for the subject; `closeSheet` runs
// before it opens a course or the course picker.
Rectangle {
    id: block
    objectName: "eosLessonBridge"

    property string subject
    property var closeSheet: null
    property EosBridgeModel bridge: null

    readonly property var info: bridge && bridge.revision >= 0 ? bridge.lessonBridge(subject) : ({})
    readonly property bool shown: info.state !== undefined
    readonly property var course: shown ? info.course : null

    function leaveTo(action) {
        if (closeSheet)
            closeSheet()
        action()
    }

    Layout.fillWidth: true
    visible: shown
    implicitWidth: shown ? column.implicitWidth + 2 * KelmMetrics.spaceMedium : 0
    implicitHeight: shown ? column.implicitHeight + 2 * KelmMetrics.spaceMedium : 0
    radius: KelmMetrics.radiusBox
    color: info.unlinked ? KelmPalette.redSoft : KelmPalette.background

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: KelmMetrics.spaceMedium
        spacing: KelmMetrics.spaceSmall

        Flow {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceSmall
            Label {
                height: headerChip.height
                verticalAlignment: Text.AlignVCenter
                text: "КУРС В ЭОС"
                color: KelmPalette.muted
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontLabel
                font.weight: 800
                font.letterSpacing: 0.6
            }
            CourseLinkChip {
                id: headerChip
                objectName: "lessonBridgeChip"
                look: block.info.chip || ({})
            }
        }

        Label {
            objectName: "lessonBridgeMessage"
            Layout.fillWidth: true
            visible: !block.course
            text: block.info.message || ""
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodyMedium
            wrapMode: Text.Wrap
        }
        KelmButton {
            objectName: "lessonBridgeChoose"
            visible: block.shown && !block.course
            kind: "text"
            text: "Выбрать курс"
            onClicked: block.leaveTo(() => block.bridge.openPicker(block.subject))
        }

        Label {
            objectName: "lessonBridgeCourse"
            Layout.fillWidth: true
            visible: !!block.course
            text: block.course ? block.course.name : ""
            color: KelmPalette.ink
            font: KelmTheme.fonts.titleSmall
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "lessonBridgeTeacher"
            Layout.fillWidth: true
            visible: !!block.course && block.course.teacher !== ""
            text: block.course ? block.course.teacher : ""
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodySmall
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            visible: !!block.course && (block.info.deadline || "") !== ""
            spacing: KelmMetrics.spaceTiny
            Label {
                Layout.alignment: Qt.AlignTop
                text: "⏱"
                color: KelmPalette.red
                font.pixelSize: KelmMetrics.fontBody
            }
            Label {
                objectName: "lessonBridgeDeadline"
                Layout.fillWidth: true
                text: block.info.deadline || ""
                color: KelmPalette.red
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
        }
        Flow {
            Layout.fillWidth: true
            visible: !!block.course
            spacing: KelmMetrics.spaceSmall
            KelmButton {
                objectName: "lessonBridgeOpen"
                text: "Открыть курс"
                onClicked: block.leaveTo(() => block.bridge.openCourse(block.course.id))
            }
            KelmButton {
                objectName: "lessonBridgeOther"
                kind: "text"
                text: "Другой курс"
                onClicked: block.leaveTo(() => block.bridge.openPicker(block.subject))
            }
        }
    }
}
