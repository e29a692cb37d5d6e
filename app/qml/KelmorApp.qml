import QtQuick
import QtQuick.Controls
import Kelmor

// The root view: the theme of the settings, the window's own frame (recoloured by the
// terminal skin while that style is on) around the root navigator, and as its home
// page the main navigation screen once the local store is open.
Item {
    id: root
    objectName: "kelmorApp"
    anchors.fill: parent

    property AppDatabase database: null
    property SettingsNotifier settings: null
    property MainNavigationController mainController: null
    property WindowControls windowControls: null

    readonly property bool terminal: settings !== null && settings.state.isFalloutTheme
    readonly property bool crt: settings !== null && settings.state.isFalloutCrtEnabled
    // The terminal style is always dark. Qt 6.4 cannot read the system's colour scheme,
    // so "system" shows the light theme.
    readonly property bool dark: terminal || (settings !== null && settings.state.themeMode === ThemeMode.Dark)

    KelmThemeScope {
        id: themeScope
        anchors.fill: parent
        dark: root.dark
        terminal: root.terminal

        // The terminal skin is added around the frame only while the style is on; the
        // frame itself (and the navigator's pages in it) moves, it is never rebuilt.
        Loader {
            id: skin
            objectName: "terminalSkinLoader"
            anchors.fill: parent
            source: root.terminal ? "qrc:/qt/qml/Kelmor/TerminalSkin.qml" : ""
            onItemChanged: frame.place()
        }
        Binding {
            target: skin.item
            when: skin.item !== null
            property: "crt"
            value: root.crt
        }

        DesktopFrame {
            id: frame
            width: parent ? parent.width : 0
            height: parent ? parent.height : 0
            windowControls: root.windowControls

            function place() {
                parent = skin.item ? skin.item.contentItem : themeScope.contentItem
            }
            Component.onCompleted: place()

            RootStack {
                id: stack
                objectName: "rootStack"
                anchors.fill: parent

                initialItem: Item {
                    objectName: "homePage"

                    Loader {
                        anchors.fill: parent
                        sourceComponent: {
                            if (!root.database || root.database.loading)
                                return progressPage
                            if (root.database.failed)
                                return errorPage
                            return mainScreen
                        }
                    }
                }
            }
        }
    }

    // An open that is over in a moment shows the bare background; the indicator comes
    // only when it takes noticeable time.
    Component {
        id: progressPage
        Item {
            objectName: "databaseProgress"
            KelmBusyIndicator {
                objectName: "databaseProgressIndicator"
                anchors.centerIn: parent
                visible: root.database !== null && root.database.slow
                running: visible
            }
        }
    }

    // Read only when the store fails to open.
    Component {
        id: errorPage
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Kelmor/DatabaseErrorPage.qml", { database: root.database })
            // The page's one action takes the keyboard, once the page is in the window
            // (the root view may be placed there later).
            onLoaded: Qt.callLater(focusPage)
            function focusPage() {
                if (item)
                    item.forceActiveFocus()
            }
        }
    }

    // The main screen's file (and the types it uses) is read only once the store is open,
    // so that the first frame does not wait for it; the loader thread has compiled it by
    // then (see the entry point).
    Component {
        id: mainScreen
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Kelmor/MainNavigationScreen.qml",
                                             { controller: root.mainController })
        }
    }
}
