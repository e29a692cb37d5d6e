import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One decision: the icon tile of its kind, the category, the date of the application and,
// when the server sent one, the period.
KelmCard {
    id: card

    required property var modelData
    required property int index
    property bool social: true

    objectName: (social ? "scholarshipCard" : "aidCard") + index
    width: parent ? parent.width : implicitWidth
    contentPadding: KelmMetrics.spaceMediumPlus
    Accessible.role: Accessible.ListItem
    Accessible.name: modelData.category

    RowLayout {
        anchors.left: parent.left
        anchors.right: parent.right
        spacing: KelmMetrics.spaceMediumPlus

        Rectangle {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 48 // the icon tile
            Layout.preferredHeight: 48
            radius: KelmMetrics.radiusLarge
            color: card.social ? KelmPalette.greenSoft : KelmPalette.amberSoft
            SocialDocsIcon {
                anchors.centerIn: parent
                name: card.social ? "school" : "volunteer_activism"
                color: card.social ? KelmPalette.green : KelmPalette.amber
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: KelmMetrics.spaceHairline
            Label {
                objectName: "docCategory"
                Layout.fillWidth: true
                text: card.modelData.category
                color: KelmPalette.ink
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontBody
                font.weight: 700
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "docDate"
                Layout.fillWidth: true
                text: card.modelData.dateLine
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
            Label {
                objectName: "docPeriod"
                Layout.fillWidth: true
                visible: card.modelData.hasPeriod
                text: card.modelData.periodLine
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodySmall
                wrapMode: Text.Wrap
            }
        }
    }
}
