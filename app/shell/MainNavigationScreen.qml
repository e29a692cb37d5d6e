import QtQuick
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

    // The retry dialog's file is read the first time the network fails during the sign-in
    // decision (most starts never need it); the dialog is kept from then on.
    Loader {
        objectName: "retryDialogLoader"
        readonly property bool wanted: screen.controller !== null && screen.controller.retryDialogVisible
        active: wanted || item !== null
        onActiveChanged: load()
        Component.onCompleted: load()
        function load() {
            if (active && source.toString() === "")
                setSource("qrc:/qt/qml/Kelmor/RetryDialog.qml", { controller: screen.controller })
        }
    }
}
