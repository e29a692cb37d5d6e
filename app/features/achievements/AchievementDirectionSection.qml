import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One direction of the portfolio as an expandable card: its name, the count of the works
// shown and the PGAS points badge; opened, the PGAS period box, "Отправить заявку" and
// "Анкета PDF", then the works.
Rectangle {
    id: section

    required property var modelData
    required property int index
    required property AchievementsController controller
    property bool expanded: false
    signal toggled()

    readonly property bool accepting: modelData.accepting

    objectName: "directionSection" + index
    implicitHeight: column.implicitHeight
    radius: KelmMetrics.radiusLarge
    color: KelmPalette.surface
    border.width: 1
    border.color: KelmPalette.outline

    Column {
        id: column
        width: parent.width

        AbstractButton {
            id: header
            objectName: "directionHeader"
            width: parent.width
            implicitHeight: headerRow.implicitHeight + 2 * KelmMetrics.spaceMedium
            Accessible.name: section.modelData.name
            onClicked: section.toggled()
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            background: Rectangle {
                radius: section.radius
                color: KelmPalette.ink
                opacity: header.down ? 0.08 : header.hovered ? 0.04 : 0
                KelmFocusRing {
                    shown: header.visualFocus
                    gap: -2
                    radius: section.radius
                }
            }
            contentItem: Item {
                RowLayout {
                    id: headerRow
                    x: KelmMetrics.spaceMedium
                    y: KelmMetrics.spaceMedium
                    width: parent.width - 2 * KelmMetrics.spaceMedium
                    spacing: KelmMetrics.spaceSmall

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: KelmMetrics.spaceHairline
                        Label {
                            objectName: "directionName"
                            Layout.fillWidth: true
                            text: section.modelData.name
                            color: KelmPalette.ink
                            font.pixelSize: KelmMetrics.fontBodyLarge
                            font.weight: 700
                            wrapMode: Text.Wrap
                        }
                        Label {
                            objectName: "directionSubtitle"
                            Layout.fillWidth: true
                            text: section.modelData.subtitle
                            color: KelmPalette.muted
                            font.pixelSize: KelmMetrics.fontLabel
                        }
                    }
                    Label {
                        objectName: "scoreBadge"
                        property bool positive: section.modelData.badgePositive
                        text: section.modelData.badge
                        color: positive ? KelmPalette.green : KelmPalette.muted
                        font.pixelSize: KelmMetrics.fontLabel
                        font.weight: 700
                        leftPadding: KelmMetrics.spaceSmall
                        rightPadding: KelmMetrics.spaceSmall
                        topPadding: KelmMetrics.spaceHairline
                        bottomPadding: KelmMetrics.spaceHairline
                        background: Rectangle {
                            radius: height / 2
                            color: parent.positive ? KelmPalette.greenSoft
                                                   : Qt.rgba(KelmPalette.muted.r, KelmPalette.muted.g, KelmPalette.muted.b, 0.15)
                        }
                    }
                    PortfolioIcon {
                        name: section.expanded ? "collapse" : "expand"
                        color: KelmPalette.muted
                    }
                }
            }
        }

        Column {
            objectName: "directionBody"
            visible: section.expanded
            x: KelmMetrics.spaceMedium
            width: parent.width - 2 * KelmMetrics.spaceMedium
            spacing: KelmMetrics.spaceSmall
            bottomPadding: KelmMetrics.spaceMedium

            Rectangle {
                objectName: "pgasPeriods"
                visible: section.modelData.periods.length > 0
                width: parent.width
                implicitHeight: periods.implicitHeight + 2 * KelmMetrics.spaceSmallPlus
                radius: KelmMetrics.radiusMedium
                color: KelmPalette.blueSoft

                Column {
                    id: periods
                    x: KelmMetrics.spaceSmallPlus
                    y: KelmMetrics.spaceSmallPlus
                    width: parent.width - 2 * KelmMetrics.spaceSmallPlus
                    spacing: KelmMetrics.spaceTiny
                    Label {
                        text: "Период ПГАС"
                        color: KelmPalette.blueText
                        font.pixelSize: KelmMetrics.fontLabel
                        font.weight: 700
                    }
                    Repeater {
                        model: section.modelData.periods
                        delegate: RowLayout {
                            required property var modelData
                            required property int index
                            objectName: "periodRow" + index
                            width: periods.width
                            spacing: KelmMetrics.spaceSmall
                            Label {
                                objectName: "periodLabel"
                                Layout.preferredWidth: 150
                                text: parent.modelData.label
                                color: KelmPalette.muted
                                font.pixelSize: KelmMetrics.fontLabel
                                wrapMode: Text.Wrap
                            }
                            Label {
                                objectName: "periodValue"
                                Layout.fillWidth: true
                                text: parent.modelData.value
                                color: KelmPalette.ink
                                font.pixelSize: KelmMetrics.fontLabel
                                wrapMode: Text.Wrap
                            }
                        }
                    }
                }
            }

            RowLayout {
                width: parent.width
                spacing: KelmMetrics.spaceSmall

                KelmButton {
                    id: pgasButton
                    objectName: "pgasButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    kind: "outlined"
                    text: "Отправить заявку"
                    leftPadding: KelmMetrics.spaceMedium + KelmMetrics.iconSize + KelmMetrics.spaceSmall
                    rightPadding: KelmMetrics.spaceMedium
                    opacity: section.accepting ? 1 : 0.35
                    onClicked: section.controller.requestPgas(section.modelData.directionId)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    PortfolioIcon {
                        objectName: "pgasIcon"
                        x: KelmMetrics.spaceMedium
                        anchors.verticalCenter: parent.verticalCenter
                        name: section.accepting ? "send" : "lock"
                        color: KelmPalette.blueText
                    }
                }
                KelmButton {
                    objectName: "anketaButton"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    kind: "outlined"
                    text: "Анкета PDF"
                    leftPadding: KelmMetrics.spaceMedium + KelmMetrics.iconSize + KelmMetrics.spaceSmall
                    rightPadding: KelmMetrics.spaceMedium
                    onClicked: section.controller.downloadAnketa(section.modelData.directionId)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    PortfolioIcon {
                        x: KelmMetrics.spaceMedium
                        anchors.verticalCenter: parent.verticalCenter
                        name: "description"
                        color: KelmPalette.blueText
                    }
                }
            }

            Label {
                objectName: "noWorks"
                visible: section.modelData.works.length === 0
                width: parent.width
                text: "Нет достижений в этом направлении"
                color: KelmPalette.muted
                font.pixelSize: KelmMetrics.fontLabel
                wrapMode: Text.Wrap
            }

            Repeater {
                model: section.modelData.works
                delegate: AchievementCard {
                    width: parent.width
                    downloading: section.controller.downloading.indexOf(modelData.workId) >= 0
                    onDocumentRequested: section.controller.openDocument(modelData.workId)
                }
            }
        }
    }
}
