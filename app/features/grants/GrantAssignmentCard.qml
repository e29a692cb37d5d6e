import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One assigned grant: its name with the status chip, the period (with " · сейчас" while it
// runs), the direction and the amount.
KelmCard {
    id: card

    required property var modelData
    required property int index

    objectName: "grantCard" + index
    width: ListView.view ? ListView.view.width : implicitWidth
    contentPadding: KelmMetrics.spaceLarge
    Accessible.role: Accessible.ListItem
    Accessible.name: modelData.name

    ColumnLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: KelmMetrics.spaceXSmall

        // The name wraps beside the chip, which keeps its whole text up to half the card.
        // Placed by hand, not by a RowLayout: cards made while the list was still hidden
        // (their rows already in the store) kept a chip of no width there.
        Item {
            Layout.fillWidth: true
            implicitHeight: Math.max(nameLabel.implicitHeight, chipItem.implicitHeight)
            Label {
                id: nameLabel
                objectName: "grantName"
                anchors.left: parent.left
                anchors.right: chipItem.left
                anchors.rightMargin: KelmMetrics.spaceSmall
                text: card.modelData.name
                color: KelmPalette.ink
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontBodyLarge
                font.weight: 700
                wrapMode: Text.Wrap
            }
            GrantChip {
                id: chipItem
                objectName: "grantChip"
                anchors.right: parent.right
                anchors.top: parent.top
                width: Math.max(0, Math.min(implicitWidth, card.availableWidth / 2))
                height: implicitHeight
                text: card.modelData.chip
                amber: card.modelData.stopped
            }
        }
        Label {
            objectName: "grantPeriod"
            Layout.fillWidth: true
            textFormat: Text.StyledText
            // The period holds only dates and "…".
            text: card.modelData.period
                  + (card.modelData.current ? "<b><font color=\"" + KelmPalette.blueText + "\"> · сейчас</font></b>" : "")
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodyMedium
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "grantDirection"
            Layout.fillWidth: true
            visible: card.modelData.direction !== ""
            text: "Направление: " + card.modelData.direction
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodyMedium
            wrapMode: Text.Wrap
        }
        Label {
            objectName: "grantAmount"
            Layout.fillWidth: true
            visible: card.modelData.amount !== ""
            text: card.modelData.amount
            color: KelmPalette.green
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontBodyLarge
            font.weight: 700
        }
    }
}
