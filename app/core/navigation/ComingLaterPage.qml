import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A page of a part of the application that this build does not have yet.
Item {
    id: page
    objectName: "comingLaterPage"

    property string title: ""
    // The conversation of a chat route.
    property var conversationId: null

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
        anchors.leftMargin: KelmMetrics.spaceLarge
        anchors.rightMargin: KelmMetrics.spaceLarge
        spacing: KelmMetrics.spaceLarge

        RowLayout {
            Layout.fillWidth: true
            KelmButton {
                objectName: "backButton"
                text: "Назад"
                kind: "text"
                onClicked: page.StackView.view.backRequested()
            }
            Label {
                Layout.fillWidth: true
                text: page.title
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontTitle
                font.weight: Font.DemiBold
                wrapMode: Text.WordWrap
                maximumLineCount: 2
                elide: Text.ElideRight
            }
        }

        Item { Layout.fillHeight: true }

        Label {
            objectName: "comingLaterText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: KelmPalette.muted
            font.pixelSize: KelmMetrics.fontBodyLarge
            text: "Этот раздел появится в следующих версиях."
        }

        Item { Layout.fillHeight: true }
    }
}
