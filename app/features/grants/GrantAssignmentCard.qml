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

        RowLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceSmall
            Label {
                objectName: "grantName"
                Layout.fillWidth: true
                text: card.modelData.name
                color: KelmPalette.ink
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontBodyLarge
                font.weight: 700
                wrapMode: Text.Wrap
            }
            GrantChip {
                objectName: "grantChip"
                Layout.alignment: Qt.AlignTop
                Layout.maximumWidth: card.availableWidth / 2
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
