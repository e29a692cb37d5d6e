import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The finances section: paid education contracts are not shown, the same notice for every
// student, with or without a network or a session. No controller.
Item {
    id: page
    objectName: "financesScreen"

    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0
    readonly property real listWidth: Math.min(width, 760)
    readonly property real heroPadding: (width - listWidth) / 2 + KelmMetrics.heroPadding

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Flickable {
        id: list
        objectName: "financesList"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: content.implicitHeight + page.bottomInset + KelmMetrics.spaceLarge
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: true
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: content
            width: list.width
            spacing: KelmMetrics.spaceLarge

            KelmHero {
                objectName: "financesHero"
                width: parent.width
                label: "Договоры об обучении"
                title: "Финансы"
                topPadding: page.topInset + KelmMetrics.spaceXLarge
                leftPadding: page.heroPadding
                rightPadding: page.heroPadding
            }

            KelmCard {
                objectName: "financesCard"
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.listWidth - 2 * KelmMetrics.spaceLarge
                contentPadding: KelmMetrics.spaceXLarge

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: KelmMetrics.spaceLarge

                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        Layout.preferredWidth: 64 // the wallet tile
                        Layout.preferredHeight: 64
                        radius: KelmMetrics.radiusTile
                        color: KelmPalette.greenSoft
                        SocialDocsIcon {
                            anchors.centerIn: parent
                            width: 32 // the tile's icon
                            height: 32
                            name: "wallet"
                            color: KelmPalette.green
                        }
                    }

                    Rectangle {
                        Layout.alignment: Qt.AlignHCenter
                        implicitWidth: chipText.implicitWidth + 2 * KelmMetrics.spaceMedium
                        implicitHeight: chipText.implicitHeight + 2 * KelmMetrics.spaceTiny
                        radius: height / 2
                        color: KelmPalette.amberSoft
                        Label {
                            id: chipText
                            objectName: "financesChip"
                            anchors.centerIn: parent
                            text: "Раздел находится в разработке"
                            color: KelmPalette.amber
                            font.family: KelmTheme.fontFamily
                            font.pixelSize: KelmMetrics.fontLabel
                            font.weight: 700
                        }
                    }

                    Label {
                        objectName: "financesTitle"
                        Layout.fillWidth: true
                        text: "Платных договоров нет"
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: KelmPalette.ink
                        font.family: KelmTheme.fontFamily
                        font.pixelSize: KelmMetrics.fontHeadline
                        font.weight: 800
                    }

                    Label {
                        objectName: "financesText"
                        Layout.fillWidth: true
                        text: "В данный момент у вас нет платных договоров об обучении (вероятно, вы обучаетесь на бюджетной основе).\n\nПоддержка отображения финансовых договоров будет добавлена в будущих обновлениях."
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodyMedium
                    }
                }
            }
        }
    }
}
