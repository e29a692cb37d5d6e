import QtQuick
import QtQuick.Controls
import Kelmor

// A failure of the service centre in place of a page's content: a crossed-out cloud, the
// message, and "Повторить" when the page offers a retry.
Item {
    id: view

    property string message
    property bool canRetry: false
    signal retry()

    Column {
        anchors.centerIn: parent
        width: parent.width - 2 * KelmMetrics.spaceHuge
        spacing: KelmMetrics.spaceMedium

        MfcIcon {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 44 // the failure's picture, larger than any icon token
            height: 44
            name: "cloud_off"
            color: KelmPalette.muted
        }
        Label {
            objectName: "mfcErrorMessage"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            text: view.message
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodyLarge
            wrapMode: Text.Wrap
        }
        KelmButton {
            objectName: "mfcRetry"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: view.canRetry
            kind: "elevated"
            text: "Повторить"
            onClicked: view.retry()
        }
    }
}
