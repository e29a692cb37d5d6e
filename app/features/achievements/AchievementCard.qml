import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One work of the portfolio: a bar in the status colour on its left edge, the name with
// its score, the status chip (with "Истекло" for an expired work, drawn at half opacity)
// and the dates, the criterion, the sub-criterion and the note; the document button when
// a scan is attached, a spinner while it is fetched.
Rectangle {
    id: card

    required property var modelData
    required property int index
    property bool downloading: false
    signal documentRequested()

    readonly property color statusColor: modelData.tone === "approved" ? KelmPalette.green
                                       : modelData.tone === "rejected" ? KelmPalette.red
                                       : modelData.tone === "pending" ? KelmPalette.amber
                                       : KelmPalette.muted

    objectName: "achievementCard" + modelData.workId
    implicitHeight: content.implicitHeight + 2 * KelmMetrics.spaceMedium
    radius: KelmMetrics.radiusMedium
    color: KelmPalette.surfaceLow
    border.width: 1
    border.color: KelmPalette.outline
    opacity: modelData.active ? 1 : 0.5
    clip: true

    Rectangle {
        objectName: "statusBar"
        width: 4
        height: parent.height
        color: card.statusColor
    }

    RowLayout {
        id: content
        x: KelmMetrics.spaceMedium + 4
        y: KelmMetrics.spaceMedium
        width: parent.width - x - KelmMetrics.spaceSmall
        spacing: KelmMetrics.spaceSmall

        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: KelmMetrics.spaceTiny

            RowLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceSmall
                Label {
                    objectName: "workName"
                    Layout.fillWidth: true
                    text: card.modelData.contestName
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontBody
                    font.weight: 700
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "workScore"
                    visible: card.modelData.score !== ""
                    Layout.alignment: Qt.AlignTop
                    text: card.modelData.score
                    color: KelmPalette.blueText
                    font.pixelSize: KelmMetrics.fontLabel
                    font.weight: 700
                    leftPadding: KelmMetrics.spaceSmall
                    rightPadding: KelmMetrics.spaceSmall
                    topPadding: KelmMetrics.spaceHairline
                    bottomPadding: KelmMetrics.spaceHairline
                    background: Rectangle {
                        radius: height / 2
                        color: KelmPalette.blueSoft
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceSmall
                Label {
                    objectName: "statusChip"
                    text: card.modelData.status
                    color: card.statusColor
                    font.pixelSize: KelmMetrics.fontLabel
                    font.weight: 600
                    leftPadding: KelmMetrics.spaceSmall
                    rightPadding: KelmMetrics.spaceSmall
                    topPadding: KelmMetrics.spaceHairline
                    bottomPadding: KelmMetrics.spaceHairline
                    background: Rectangle {
                        radius: KelmMetrics.radiusSmall
                        color: Qt.rgba(card.statusColor.r, card.statusColor.g, card.statusColor.b, 0.15)
                    }
                }
                Label {
                    objectName: "expiredTag"
                    visible: !card.modelData.active
                    text: "Истекло"
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontLabel
                    leftPadding: KelmMetrics.spaceSmall
                    rightPadding: KelmMetrics.spaceSmall
                    topPadding: KelmMetrics.spaceHairline
                    bottomPadding: KelmMetrics.spaceHairline
                    background: Rectangle {
                        radius: KelmMetrics.radiusSmall
                        color: Qt.rgba(KelmPalette.muted.r, KelmPalette.muted.g, KelmPalette.muted.b, 0.15)
                    }
                }
                Item { Layout.fillWidth: true }
                Label {
                    objectName: "workDates"
                    visible: text !== ""
                    text: card.modelData.dates
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontLabel
                }
            }

            Label {
                objectName: "workCriterion"
                visible: text !== ""
                Layout.fillWidth: true
                text: card.modelData.criterion
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontLabel
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "workSubCriterion"
                visible: text !== ""
                Layout.fillWidth: true
                text: card.modelData.subCriterion
                color: KelmPalette.muted
                font.pixelSize: KelmMetrics.fontCaption
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "workNote"
                visible: text !== ""
                Layout.fillWidth: true
                text: card.modelData.note
                color: KelmPalette.muted
                font.pixelSize: KelmMetrics.fontLabel
                font.italic: true
                wrapMode: Text.Wrap
            }
        }

        Item {
            visible: card.modelData.hasDocument
            Layout.alignment: Qt.AlignVCenter
            implicitWidth: KelmMetrics.controlHeight
            implicitHeight: KelmMetrics.controlHeight

            KelmBusyIndicator {
                objectName: "documentProgress"
                anchors.centerIn: parent
                width: KelmMetrics.iconSize + KelmMetrics.spaceSmall
                height: width
                visible: card.downloading
                running: visible
            }

            AbstractButton {
                id: documentButton
                objectName: "documentButton"
                anchors.fill: parent
                visible: !card.downloading
                Accessible.name: "Документ"
                ToolTip.text: "Прикреплённый PDF-документ"
                ToolTip.visible: hovered || visualFocus
                ToolTip.delay: 500
                onClicked: card.documentRequested()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
                background: Rectangle {
                    radius: height / 2
                    color: KelmPalette.blueText
                    opacity: documentButton.down ? 0.18 : documentButton.hovered ? 0.1 : 0
                }
                contentItem: Item {
                    PortfolioIcon {
                        anchors.centerIn: parent
                        name: "description"
                        color: KelmPalette.blueText
                    }
                    KelmFocusRing {
                        shown: documentButton.visualFocus
                        gap: 0
                        radius: height / 2
                    }
                }
            }
        }
    }
}
