import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// Over the sign-in progress when only the network failed: «Повторить» runs the whole
// check again. Shown while the controller asks for it.
Item {
    property MainNavigationController controller: null

    KelmDialog {
        id: retryDialog
        objectName: "retryDialog"
        parent: Overlay.overlay
        width: Math.min(parent.width - 48, 400)
        visible: controller !== null && controller.retryDialogVisible
        closePolicy: Popup.NoAutoClose
        // The way on is one key away: the button holds the focus while the dialog is up.
        focus: true
        title: "Ошибка соединения"

        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceLarge

            Label {
                Layout.fillWidth: true
                Layout.preferredWidth: retryDialog.availableWidth
                wrapMode: Text.WordWrap
                color: KelmPalette.ink
                text: "Возможно отсутствует интернет-соединение. Повторите попытку позднее, либо отключите VPN."
            }
            KelmButton {
                objectName: "retryButton"
                focus: true
                Layout.alignment: Qt.AlignRight
                text: "Повторить"
                kind: "text"
                onClicked: controller.retry()
            }
        }
    }
}
