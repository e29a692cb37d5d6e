import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The card into the e-learning portal: an icon, the title, the subtitle and a chevron.
// A tap, Enter or Space opens the portal's dashboard.
AbstractButton {
    id: card
    objectName: "portalCard"

    signal activated()

    focusPolicy: Qt.StrongFocus
    hoverEnabled: true
    Accessible.role: Accessible.Button
    Accessible.name: "Образовательный портал"
    Accessible.description: "ЭОС • Лекции и Задания"
    implicitHeight: row.implicitHeight + 2 * KelmMetrics.spaceLarge + 2 * KelmMetrics.spaceTiny
    leftInset: KelmMetrics.spaceLarge
    rightInset: KelmMetrics.spaceLarge
    topInset: KelmMetrics.spaceTiny
    bottomInset: KelmMetrics.spaceTiny

    onClicked: card.activated()
    Keys.onReturnPressed: card.activated()
    Keys.onEnterPressed: card.activated()

    background: Rectangle {
        radius: KelmMetrics.radiusCard
        color: card.hovered ? Qt.tint(KelmPalette.surface, Qt.alpha(KelmPalette.blue, 0.06)) : KelmPalette.surface
        antialiasing: true
        KelmFocusRing { shown: card.visualFocus; radius: parent.radius + gap }
    }

    contentItem: Item {
        implicitHeight: row.implicitHeight

        RowLayout {
            id: row
            anchors.fill: parent
            anchors.leftMargin: KelmMetrics.spaceLarge
            anchors.rightMargin: KelmMetrics.spaceLarge
            spacing: KelmMetrics.spaceMedium

            Rectangle {
                Layout.preferredWidth: KelmMetrics.controlHeight
                Layout.preferredHeight: KelmMetrics.controlHeight
                radius: KelmMetrics.radiusLarge
                color: KelmPalette.blueSoft
                RecordIcon {
                    anchors.centerIn: parent
                    name: "school"
                    color: KelmPalette.blueText
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceHairline

                Label {
                    objectName: "portalTitle"
                    Layout.fillWidth: true
                    text: "Образовательный портал"
                    color: KelmPalette.ink
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontBodyLarge
                    font.weight: Font.Bold
                    wrapMode: Text.Wrap
                }
                Label {
                    objectName: "portalSubtitle"
                    Layout.fillWidth: true
                    text: "ЭОС • Лекции и Задания"
                    color: KelmPalette.muted
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontLabel
                    wrapMode: Text.Wrap
                }
            }

            RecordIcon {
                name: "chevron_right"
                color: KelmPalette.muted
            }
        }
    }
}
