import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The first screen: progress while the sign-in is decided, then the navigation shell.
// The retry dialog stays over the progress when only the network failed.
Item {
    id: screen
    objectName: "mainNavigationScreen"

    property MainNavigationController controller: null

    Component.onCompleted: if (controller) controller.start()

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    KelmBusyIndicator {
        objectName: "authProgress"
        anchors.centerIn: parent
        running: !screen.controller || screen.controller.checkingAuth
    }

    Loader {
        id: shell
        objectName: "shellLoader"
        anchors.fill: parent
        active: screen.controller !== null && !screen.controller.checkingAuth
        // The shell's file is read when it is first shown: a start that ends on the login
        // screen does not need it.
        onActiveChanged: load()
        Component.onCompleted: load()
        function load() {
            if (active && source.toString() === "")
                setSource("qrc:/qt/qml/Kelmor/NavShell.qml", { controller: screen.controller.shell })
        }
    }

    KelmDialog {
        id: retryDialog
        objectName: "retryDialog"
        parent: Overlay.overlay
        width: Math.min(screen.width - 48, 400)
        visible: screen.controller !== null && screen.controller.retryDialogVisible
        closePolicy: Popup.NoAutoClose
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
                Layout.alignment: Qt.AlignRight
                text: "Повторить"
                kind: "text"
                onClicked: screen.controller.retry()
            }
        }
    }
}
