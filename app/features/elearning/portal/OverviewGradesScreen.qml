import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Оценки Moodle", the portal's grades tab: every course with its score from the cached
// grade items and a bar; a card opens the course's grades.
Item {
    id: view
    objectName: "overviewGradesScreen"

    required property OverviewGradesController controller
    property real bottomInset: 0
    signal back()

    ListView {
        id: list
        objectName: "overviewGradesList"
        anchors.fill: parent
        clip: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        model: view.controller.cards
        spacing: KelmMetrics.spaceSmall
        ScrollBar.vertical: ScrollBar {}
        Keys.onReturnPressed: view.controller.openCourse(currentIndex)
        Keys.onEnterPressed: view.controller.openCourse(currentIndex)
        Keys.onSpacePressed: view.controller.openCourse(currentIndex)
        footer: Item { width: list.width; height: view.bottomInset + KelmMetrics.spaceHuge }

        header: ColumnLayout {
            width: list.width
            spacing: KelmMetrics.spaceMedium
            EosHero {
                Layout.fillWidth: true
                title: "Оценки Moodle"
                caption: "Баллы за задания курсов"
                backLabel: "Кабинет"
                topPadding: KelmTheme.topInset(view.parent) + KelmMetrics.spaceSmall
                onBack: view.back()
            }
            Loader {
                Layout.fillWidth: true
                active: view.controller.fromCache
                visible: active
                sourceComponent: SavedMoodleNotice { savedAt: view.controller.savedAt }
            }
            KelmBusyIndicator {
                objectName: "overviewProgress"
                Layout.alignment: Qt.AlignHCenter
                visible: view.controller.loading
                running: visible && list.visible
            }
            Label {
                objectName: "overviewError"
                visible: text !== ""
                Layout.fillWidth: true
                Layout.margins: KelmMetrics.spaceHuge
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: view.controller.errorText
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }
        }

        delegate: AbstractButton {
            id: card
            required property var modelData
            required property int index
            objectName: "gradeCourse-" + modelData.courseId
            width: list.width - 2 * KelmMetrics.spaceLarge
            x: KelmMetrics.spaceLarge
            padding: KelmMetrics.spaceLarge
            focusPolicy: Qt.StrongFocus
            hoverEnabled: true
            Accessible.name: modelData.title
            onClicked: view.controller.openCourse(index)
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            background: Rectangle {
                radius: KelmMetrics.radiusCard
                color: card.hovered ? KelmPalette.surfaceLow : KelmPalette.surface
                border.color: KelmPalette.line
                KelmFocusRing {
                    shown: card.visualFocus || (card.ListView.isCurrentItem && list.activeFocus)
                    radius: parent.radius + gap
                }
            }
            contentItem: ColumnLayout {
                spacing: KelmMetrics.spaceSmall
                RowLayout {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceMedium
                    Label {
                        objectName: "gradeCourseTitle"
                        Layout.fillWidth: true
                        text: card.modelData.title
                        color: KelmPalette.ink
                        font.pixelSize: KelmMetrics.fontBody
                        font.weight: 700
                        wrapMode: Text.Wrap
                    }
                    Label {
                        objectName: "gradeCourseLabel"
                        text: card.modelData.label
                        color: card.modelData.scored ? KelmPalette.green : KelmPalette.muted
                        font.pixelSize: KelmMetrics.fontBodyLarge
                        font.weight: 800
                    }
                }
                ProgressBar {
                    id: bar
                    objectName: "gradeCourseBar"
                    visible: card.modelData.scored
                    Layout.fillWidth: true
                    from: 0
                    to: 1
                    value: card.modelData.fraction
                    implicitHeight: KelmMetrics.spaceXSmall
                    background: Rectangle { radius: height / 2; color: KelmPalette.greenSoft }
                    contentItem: Item {
                        Rectangle {
                            width: parent.width * bar.visualPosition
                            height: parent.height
                            radius: height / 2
                            color: KelmPalette.green
                        }
                    }
                }
                Label {
                    objectName: "gradeCourseFooter"
                    Layout.fillWidth: true
                    text: card.modelData.footer
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontLabel
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
