import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One upcoming deadline: its time in a box (violet for a quiz), its name, the course and
// its teachers, the timetable subject linked to the course, and "скоро" when it is less
// than a day away or past. Opens the course when the bridge knows it. `tile` is one of
// EosBridgeModel.deadlineTiles().
AbstractButton {
    id: row
    objectName: "deadlineTile"

    property var tile: ({})
    property EosBridgeModel bridge: null
    readonly property bool opens: (tile.courseId || 0) > 0

    focusPolicy: opens ? Qt.StrongFocus : Qt.NoFocus
    hoverEnabled: opens
    leftPadding: KelmMetrics.spaceMedium
    rightPadding: KelmMetrics.spaceMedium
    topPadding: KelmMetrics.spaceSmall
    bottomPadding: KelmMetrics.spaceSmall
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.name: tile.name || ""

    onClicked: if (opens && bridge) bridge.openCourse(tile.courseId)
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    contentItem: RowLayout {
        spacing: KelmMetrics.spaceMedium
        Rectangle {
            objectName: "deadlineTimeBox"
            Layout.alignment: Qt.AlignTop
            implicitWidth: 54 // the time box of every tile
            implicitHeight: 46
            radius: KelmMetrics.radiusMedium
            color: row.tile.quiz ? KelmPalette.violetSoft : KelmPalette.blueSoft
            Label {
                objectName: "deadlineClock"
                anchors.centerIn: parent
                text: row.tile.clock || ""
                color: row.tile.quiz ? KelmPalette.violet : KelmPalette.blueText
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontBody
                font.weight: 800
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Label {
                objectName: "deadlineName"
                Layout.fillWidth: true
                text: row.tile.name || ""
                color: KelmPalette.ink
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontBody
                font.weight: 700
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "deadlineCourse"
                Layout.fillWidth: true
                text: (row.tile.course || "") + ((row.tile.teacher || "") !== "" ? " · " + row.tile.teacher : "")
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "deadlineSubject"
                Layout.fillWidth: true
                visible: (row.tile.subject || "") !== ""
                text: "В расписании: " + (row.tile.subject || "")
                color: KelmPalette.blueText
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
        }
        Rectangle {
            objectName: "deadlineSoon"
            visible: !!row.tile.soon
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: soon.implicitWidth + 2 * KelmMetrics.spaceSmall
            implicitHeight: soon.implicitHeight + 2 * KelmMetrics.spaceTiny
            radius: height / 2
            color: KelmPalette.redSoft
            Label {
                id: soon
                anchors.centerIn: parent
                text: "скоро"
                color: KelmPalette.red
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontCaption
                font.weight: 700
            }
        }
    }

    background: Rectangle {
        radius: KelmMetrics.radiusLarge
        color: KelmPalette.surface
        KelmFocusRing { shown: row.visualFocus; radius: parent.radius + gap }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: KelmPalette.blueText
            opacity: row.opens && row.down ? 0.10 : row.opens && row.hovered ? 0.05 : 0
        }
    }
}
