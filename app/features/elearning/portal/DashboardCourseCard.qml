import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One course of the dashboard: the avatar letter in the colour pair of its position, the
// title with its teachers, the actions menu (into the chest or back), the progress, the
// next deadline and where the course is kept. A tap, Enter or Space opens the course.
AbstractButton {
    id: card

    property int courseId: 0
    property string title
    property string letter
    property int tone: 0
    property var teachers: []
    property bool hasMenu: false
    property string menuText
    property bool hasProgress: false
    property real progress: 0
    property string progressText
    property bool progressDone: false
    property string deadline
    property string status
    property EosBridgeModel bridge: null
    property bool current: false
    signal move()

    // Background and letter of the five avatar pairs.
    readonly property var tones: [
        [KelmPalette.blueSoft, KelmPalette.blueText],
        [KelmPalette.violetSoft, KelmPalette.violet],
        [KelmPalette.greenSoft, KelmPalette.green],
        [KelmPalette.amberSoft, KelmPalette.amber],
        [KelmPalette.redSoft, KelmPalette.red]
    ]

    objectName: "course-" + courseId
    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    padding: KelmMetrics.spaceLarge
    implicitHeight: implicitContentHeight + topPadding + bottomPadding
    Accessible.role: Accessible.Button
    Accessible.name: title
    Keys.onReturnPressed: clicked()
    Keys.onEnterPressed: clicked()

    background: Rectangle {
        radius: KelmMetrics.radiusCard
        color: card.hovered ? KelmPalette.surfaceLow : KelmPalette.surface
        border.color: KelmPalette.line
        border.width: 1
        KelmFocusRing { shown: card.visualFocus || card.current; radius: parent.radius + gap }
    }

    contentItem: ColumnLayout {
        spacing: KelmMetrics.spaceSmall

        RowLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceMedium

            Rectangle {
                objectName: "courseAvatar"
                Layout.alignment: Qt.AlignTop
                implicitWidth: 44 // the avatar square
                implicitHeight: 44
                radius: KelmMetrics.radiusMedium
                color: card.tones[card.tone][0]
                Text {
                    objectName: "courseLetter"
                    anchors.centerIn: parent
                    text: card.letter
                    color: card.tones[card.tone][1]
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontTitle
                    font.weight: 800
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceXSmall
                Label {
                    objectName: "courseTitle"
                    Layout.fillWidth: true
                    text: card.title
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBodyLarge
                    font.weight: 700
                    wrapMode: Text.Wrap
                    maximumLineCount: 3
                    elide: Text.ElideRight
                }
                CourseTeachers {
                    Layout.fillWidth: true
                    teachers: card.teachers
                    bridge: card.bridge
                }
            }
            KelmToolButton {
                focusRing: false
                id: menuButton
                objectName: "courseMenu"
                visible: card.hasMenu
                Layout.alignment: Qt.AlignTop
                text: "⋮"
                focusPolicy: Qt.StrongFocus
                Accessible.name: "Действия с курсом"
                ToolTip.visible: hovered
                ToolTip.text: "Действия с курсом"
                onClicked: actions.open()
                Keys.onReturnPressed: actions.open()
                Keys.onEnterPressed: actions.open()
                KelmFocusRing { shown: menuButton.visualFocus; radius: KelmMetrics.radiusMedium }

                KelmMenu {
                    id: actions
                    objectName: "courseActions"
                    y: menuButton.height
                    KelmMenuItem {
                        objectName: "courseMoveItem"
                        text: card.menuText
                        onTriggered: card.move()
                    }
                }
            }
        }

        RowLayout {
            visible: card.hasProgress
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceSmall
            ProgressBar {
                id: bar
                objectName: "courseProgress"
                Layout.fillWidth: true
                from: 0
                to: 1
                value: card.progress
                implicitHeight: KelmMetrics.spaceSmall
                background: Rectangle {
                    implicitHeight: KelmMetrics.spaceSmall
                    radius: height / 2
                    color: KelmPalette.blueSoft
                }
                contentItem: Item {
                    Rectangle {
                        width: parent.width * bar.visualPosition
                        height: parent.height
                        radius: height / 2
                        color: card.progressDone ? KelmPalette.green : KelmPalette.blueText
                    }
                }
            }
            Label {
                objectName: "courseProgressText"
                text: card.progressText
                color: KelmPalette.muted
                font.pixelSize: KelmMetrics.fontLabel
                font.weight: 700
            }
        }

        Label {
            objectName: "courseDeadline"
            visible: card.deadline !== ""
            Layout.fillWidth: true
            text: card.deadline
            color: KelmPalette.red
            font.pixelSize: KelmMetrics.fontLabel
            font.weight: 700
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "courseStatus"
            visible: card.status !== ""
            Layout.fillWidth: true
            text: card.status
            color: KelmPalette.green
            font.pixelSize: KelmMetrics.fontLabel
            font.weight: 700
            wrapMode: Text.Wrap
        }
    }
}
