import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The grades of one Moodle course: the score summary in the header, every grade item
// with its pill and the teacher's feedback; an item opens its activity. Pulling the list
// down (or F5) asks Moodle again.
Item {
    id: page
    objectName: "moodleGradesScreen"

    required property MoodleGradesController controller

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_F5) {
            page.controller.refresh()
            event.accepted = true
        }
    }

    ListView {
        id: list
        objectName: "gradeItemList"
        anchors.fill: parent
        anchors.bottomMargin: KelmTheme.barInset(page)
        clip: true
        focus: true
        activeFocusOnTab: true
        keyNavigationEnabled: true
        model: page.controller.items
        spacing: KelmMetrics.spaceSmall
        boundsBehavior: Flickable.DragOverBounds
        onDragEnded: if (verticalOvershoot < -KelmMetrics.largeControlHeight) page.controller.refresh()
        ScrollBar.vertical: ScrollBar {}
        Keys.onReturnPressed: page.controller.openItem(currentIndex)
        Keys.onEnterPressed: page.controller.openItem(currentIndex)
        Keys.onSpacePressed: page.controller.openItem(currentIndex)
        footer: Item { width: list.width; height: KelmMetrics.spaceHuge }

        header: ColumnLayout {
            width: list.width
            spacing: KelmMetrics.spaceMedium
            EosHero {
                Layout.fillWidth: true
                title: page.controller.courseName
                caption: "Оценки курса"
                backLabel: "Назад"
                topPadding: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
                onBack: if (page.StackView.view) page.StackView.view.backRequested()
                RowLayout {
                    objectName: "scoreRow"
                    visible: page.controller.hasScore
                    width: parent.width
                    spacing: KelmMetrics.spaceMedium
                    Label {
                        objectName: "scoreLabel"
                        text: page.controller.scoreLabel
                        color: KelmPalette.onBlue
                        font.pixelSize: KelmMetrics.fontTitle
                        font.weight: 800
                    }
                    Label {
                        objectName: "scoreLine"
                        Layout.fillWidth: true
                        text: page.controller.scoreLine
                        color: KelmPalette.navInactive
                        font.pixelSize: KelmMetrics.fontLabel
                        wrapMode: Text.Wrap
                    }
                }
            }
            Loader {
                Layout.fillWidth: true
                active: page.controller.fromCache
                visible: active
                sourceComponent: SavedMoodleNotice { savedAt: page.controller.savedAt }
            }
            KelmBusyIndicator {
                objectName: "gradesProgress"
                Layout.alignment: Qt.AlignHCenter
                visible: page.controller.listState === "loading"
                running: visible
            }
            Label {
                objectName: "gradesMessage"
                visible: text !== ""
                Layout.fillWidth: true
                Layout.margins: KelmMetrics.spaceHuge
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: page.controller.listState === "error" ? page.controller.errorText
                      : page.controller.listState === "empty" ? "Оценок пока нет" : ""
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }
        }

        delegate: AbstractButton {
            id: card
            required property var modelData
            required property int index
            objectName: "gradeItem" + index
            width: list.width - 2 * KelmMetrics.spaceLarge
            x: KelmMetrics.spaceLarge
            padding: KelmMetrics.spaceLarge
            enabled: modelData.opens
            focusPolicy: modelData.opens ? Qt.StrongFocus : Qt.NoFocus
            hoverEnabled: modelData.opens
            Accessible.name: modelData.name
            onClicked: page.controller.openItem(index)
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
                spacing: KelmMetrics.spaceXSmall
                RowLayout {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceMedium
                    Label {
                        objectName: "gradeItemName"
                        Layout.fillWidth: true
                        text: card.modelData.name
                        color: KelmPalette.ink
                        font.pixelSize: KelmMetrics.fontBody
                        font.weight: 700
                        wrapMode: Text.Wrap
                    }
                    GradePill { look: card.modelData.pill }
                }
                Label {
                    objectName: "gradeItemFeedback"
                    visible: text !== ""
                    Layout.fillWidth: true
                    text: card.modelData.feedback
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontLabel
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
