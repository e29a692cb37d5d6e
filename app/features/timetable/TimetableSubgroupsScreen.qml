import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The settings page "Подгруппы": one card per subject that the saved timetable shows
// with several subgroups, where the student picks the subgroup whose lessons to see.
Item {
    id: page
    objectName: "timetableSubgroupsScreen"

    required property TimetableSubgroupsController controller

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    // The content keeps a readable width on a wide window.
    Item {
        id: content
        width: Math.min(page.width, 720)
        height: page.height
        anchors.horizontalCenter: page.horizontalCenter

        RowLayout {
            id: header
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
            anchors.leftMargin: KelmMetrics.spaceSmall
            anchors.rightMargin: KelmMetrics.spaceLarge
            spacing: KelmMetrics.spaceTiny

            KelmButton {
                objectName: "backButton"
                text: "Назад"
                kind: "text"
                onClicked: page.StackView.view.backRequested()
            }
            Label {
                objectName: "subgroupsTitle"
                Layout.fillWidth: true
                text: "Подгруппы"
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontHeadline
                font.weight: 800
                elide: Text.ElideRight
            }
        }

        Item {
            id: body
            anchors.top: header.bottom
            anchors.topMargin: KelmMetrics.spaceSmall
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom

            KelmBusyIndicator {
                objectName: "subgroupsProgress"
                anchors.centerIn: parent
                visible: page.controller.storeError === ""
                         && (page.controller.storeLoading || !page.controller.loaded)
                running: visible
            }

            Label {
                objectName: "subgroupsMessage"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 480)
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
                visible: text !== ""
                text: page.controller.storeError !== ""
                      ? page.controller.storeError
                      : !page.controller.storeLoading && page.controller.loaded && page.controller.subjects.length === 0
                        ? "В сохранённом расписании нет предметов, разделённых на подгруппы."
                        : ""
            }

            ListView {
                id: list
                objectName: "subgroupsList"
                anchors.fill: parent
                anchors.bottomMargin: KelmTheme.barInset(page)
                visible: page.controller.storeError === "" && !page.controller.storeLoading
                         && page.controller.loaded && page.controller.subjects.length > 0
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                model: page.controller.subjects
                spacing: 0
                ScrollBar.vertical: ScrollBar {}

                header: Label {
                    objectName: "subgroupsHint"
                    width: list.width
                    leftPadding: KelmMetrics.spaceXLarge
                    rightPadding: KelmMetrics.spaceXLarge
                    bottomPadding: KelmMetrics.spaceSmall
                    wrapMode: Text.WordWrap
                    color: KelmPalette.ink
                    font: KelmTheme.fonts.bodyMedium
                    text: "Выберите свою подгруппу — в расписании останутся только её пары. «Все» показывает пары всех подгрупп."
                }

                delegate: KelmCard {
                    id: card
                    required property var modelData
                    required property int index
                    objectName: "subgroupCard" + index
                    width: list.width
                    contentPadding: KelmMetrics.spaceLarge

                    ColumnLayout {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        spacing: KelmMetrics.spaceSmallPlus

                        Label {
                            objectName: "subgroupSubject" + card.index
                            Layout.fillWidth: true
                            text: card.modelData.subject
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.titleSmall
                            wrapMode: Text.WordWrap
                        }
                        SubgroupChoiceChips {
                            objectName: "subgroupChips" + card.index
                            Layout.fillWidth: true
                            subgroups: card.modelData.subgroups
                            selected: card.modelData.selected
                            onChanged: value => page.controller.choose(card.modelData.subject, value)
                        }
                    }
                }
            }
        }
    }
}
