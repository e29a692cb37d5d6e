import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One ПГАС period with the student's request: the direction with the request's status,
// and the date it entered the journal.
KelmCard {
    id: card

    required property var modelData
    required property int index

    objectName: "candidateCard" + index
    width: parent ? parent.width : implicitWidth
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
                objectName: "candidateName"
                Layout.fillWidth: true
                text: card.modelData.name
                color: KelmPalette.ink
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontBodyLarge
                font.weight: 700
                wrapMode: Text.Wrap
            }
            GrantChip {
                objectName: "candidateChip"
                Layout.alignment: Qt.AlignTop
                Layout.maximumWidth: card.availableWidth / 2
                text: card.modelData.category
                amber: true
            }
        }
        Label {
            objectName: "candidateDate"
            Layout.fillWidth: true
            text: card.modelData.journalDate
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodyMedium
            wrapMode: Text.Wrap
        }
    }
}
