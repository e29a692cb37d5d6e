import QtQuick
import QtQuick.Controls
import Kelmor

// The root view's pages, under the student theme: the root navigator and its home page,
// which is the store's progress page while the store opens, the database error page when
// it fails, and the main navigation screen once it is open. Made after the root view's
// first frame (see KelmorApp.qml), when Qt Quick Controls is loaded.
KelmThemeScope {
    id: pages
    objectName: "rootPages"

    // The root view (KelmorApp.qml): the store, the main screen's controller and the style.
    property Item app: null
    readonly property AppDatabase database: app ? app.database : null
    readonly property MainNavigationController mainController: app ? app.mainController : null
    readonly property Item terminalSkin: app ? app.terminalSkin : null
    readonly property SnackBars snackBars: app ? app.snackBars : null

    dark: app !== null && app.dark
    terminal: app !== null && app.terminal

    TerminalOverlayTint {
        skin: pages.terminalSkin
    }

    // Every page's scrolled views follow the keyboard.
    KelmFocusFollow {
        objectName: "rootFocusFollow"
    }

    RootStack {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent

        initialItem: Item {
            objectName: "homePage"

            Loader {
                anchors.fill: parent
                sourceComponent: {
                    if (!pages.database || pages.database.loading)
                        return progressPage
                    if (pages.database.failed)
                        return errorPage
                    return mainScreen
                }
            }
        }
    }

    // Above every page: a message posted as its page closes stays on the page below.
    SnackBarHost {
        anchors.fill: parent
        snackBars: pages.snackBars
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
                visible: pages.database !== null && pages.database.slow
                running: visible
            }
        }
    }

    // Read only when the store fails to open.
    Component {
        id: errorPage
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Kelmor/DatabaseErrorPage.qml", { database: pages.database })
            // The page's one action takes the keyboard, once the page is in the window
            // (the root view may be placed there later).
            onLoaded: Qt.callLater(focusPage)
            function focusPage() {
                if (item)
                    item.forceActiveFocus()
            }
        }
    }

    // The main screen's file (and the types it uses) is read only once the store is open;
    // the loader thread has compiled it by then (see the entry point).
    Component {
        id: mainScreen
        Loader {
            Component.onCompleted: setSource("qrc:/qt/qml/Kelmor/MainNavigationScreen.qml",
                                             { controller: pages.mainController })
        }
    }
}
