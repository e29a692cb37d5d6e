import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The frame of the quiz pages: a bar with the back button, the title and the bar's extras;
// under it a progress indicator while loading, the error view with "Повторить", or the
// page's content.
Item {
    id: frame

    // The page the frame stands in: its place in the window gives the top inset.
    property Item screen: parent
    property string title
    property bool loading: false
    property string errorText: ""
    property bool showBack: true
    default property alias content: body.data
    property alias barExtras: extras.data

    signal back()
    signal retry()

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    RowLayout {
        id: bar
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        // Read through the page's own parent, so that the margin follows the page into the
        // window's frame: the page is made before it is placed there.
        anchors.topMargin: KelmTheme.topInset(frame.screen ? frame.screen.parent : null) + KelmMetrics.spaceSmall
        anchors.leftMargin: KelmMetrics.spaceSmall
        anchors.rightMargin: KelmMetrics.spaceLarge
        spacing: KelmMetrics.spaceSmall
        KelmButton {
            objectName: "backButton"
            visible: frame.showBack
            text: "Назад"
            kind: "text"
            onClicked: frame.back()
        }
        Label {
            objectName: "pageTitle"
            Layout.fillWidth: true
            Layout.leftMargin: frame.showBack ? 0 : KelmMetrics.spaceLarge
            text: frame.title
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontTitle
            font.weight: 800
            elide: Text.ElideRight
        }
        Row {
            id: extras
            spacing: KelmMetrics.spaceSmall
        }
    }

    Item {
        anchors.top: bar.bottom
        anchors.topMargin: KelmMetrics.spaceSmall
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: KelmTheme.barInset(frame)

        KelmBusyIndicator {
            objectName: "pageProgress"
            anchors.centerIn: parent
            visible: frame.loading
            running: visible
        }

        ColumnLayout {
            objectName: "pageError"
            anchors.centerIn: parent
            width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
            visible: !frame.loading && frame.errorText !== ""
            spacing: KelmMetrics.spaceMedium
            Label {
                Layout.alignment: Qt.AlignHCenter
                text: "☁"
                color: KelmPalette.red
                font.pixelSize: KelmMetrics.fontHeadline * 2
                Accessible.ignored: true
            }
            Label {
                objectName: "errorText"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: frame.errorText
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyLarge
            }
            KelmButton {
                objectName: "retryButton"
                Layout.alignment: Qt.AlignHCenter
                text: "Повторить"
                onClicked: frame.retry()
            }
        }

        Item {
            id: body
            anchors.fill: parent
            visible: !frame.loading && frame.errorText === ""
        }
    }
}
