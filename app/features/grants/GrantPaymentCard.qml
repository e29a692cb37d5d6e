import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One payment: the day tile (day over month, or a payments icon without a date), the kind
// and date, and the amount.
KelmCard {
    id: card

    required property var modelData
    required property int index

    objectName: "paymentCard" + index
    width: parent ? parent.width : implicitWidth
    contentPadding: KelmMetrics.spaceMediumPlus
    Accessible.role: Accessible.ListItem
    Accessible.name: modelData.type + " " + modelData.amount

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: KelmMetrics.spaceMediumPlus

        Rectangle {
            objectName: "paymentTile"
            Layout.preferredWidth: 56 // the square day tile
            Layout.preferredHeight: 56
            radius: KelmMetrics.radiusLarge
            color: KelmPalette.greenSoft

            Column {
                anchors.centerIn: parent
                visible: card.modelData.hasDate
                spacing: 0
                Text {
                    objectName: "paymentDay"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: card.modelData.day
                    color: KelmPalette.green
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontTitle
                    font.weight: 800
                }
                Text {
                    objectName: "paymentMonth"
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: card.modelData.month
                    color: KelmPalette.green
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontLabel
                    font.weight: 700
                }
            }
            RecordIcon {
                objectName: "paymentNoDate"
                anchors.centerIn: parent
                visible: !card.modelData.hasDate
                name: "payments"
                color: KelmPalette.green
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Label {
                objectName: "paymentType"
                Layout.fillWidth: true
                text: card.modelData.type
                color: KelmPalette.ink
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontBody
                font.weight: 600
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "paymentDate"
                Layout.fillWidth: true
                visible: card.modelData.hasDate
                text: card.modelData.date
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
            }
        }

        Label {
            objectName: "paymentAmount"
            text: card.modelData.amount
            color: KelmPalette.green
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontBodyLarge
            font.weight: 700
        }
    }
}
