import QtQuick
import Kelmor

// The root view: the theme of the settings, the window's own frame (recoloured by the
// terminal skin while that style is on) and in it the root view's pages (the root
// navigator, with the main navigation screen as its home page once the local store is
// open; KelmorPages.qml).
//
// This file uses Qt Quick alone: the first frame (the page background and the title
// strip) is drawn without waiting for Qt Quick Controls and its style. The pages use
// them; they are made as soon as `pagesWanted` is set, which the entry point does once
// the first frame is drawn (the default makes them at once).
Item {
    id: root
    objectName: "kelmorApp"
    anchors.fill: parent

    property AppDatabase database: null
    property SettingsNotifier settings: null
    property MainNavigationController mainController: null
    property WindowControls windowControls: null
    // The application's snack bars, shown above the pages.
    property SnackBars snackBars: null
    property bool pagesWanted: true

    readonly property bool terminal: settings !== null && settings.state.isFalloutTheme
    readonly property bool crt: settings !== null && settings.state.isFalloutCrtEnabled
    // The terminal style is always dark. Qt 6.4 cannot read the system's colour scheme,
    // so "system" shows the light theme.
    readonly property bool dark: terminal || (settings !== null && settings.state.themeMode === ThemeMode.Dark)
    // The terminal skin around the frame, while that style is on.
    readonly property Item terminalSkin: skin.item

    // The colour set the frame is drawn in is active before the first frame; the pages'
    // theme scope keeps it so from then on, and sets the theme's fonts (reading the
    // system's font list is left to the pages: the first frame shows no text).
    function applyPalette() {
        KelmPalette.activate(root.dark)
    }
    onDarkChanged: applyPalette()
    Component.onCompleted: applyPalette()

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    // The terminal skin is added around the frame only while the style is on; the frame
    // itself (and the navigator's pages in it) moves, it is never rebuilt.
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
            parent = skin.item ? skin.item.contentItem : root
        }
        Component.onCompleted: place()

        Loader {
            id: pages
            objectName: "rootPagesLoader"
            anchors.fill: parent
            // The root navigator in it takes the keyboard, unless the start's login has it.
            focus: !startLogin.shown
            active: root.pagesWanted
            onActiveChanged: load()
            Component.onCompleted: load()
            function load() {
                if (active && source.toString() === "")
                    setSource("qrc:/qt/qml/Kelmor/KelmorPages.qml", { app: root })
            }
        }

        // The login of a first start, drawn with Qt Quick alone above the pages, which may
        // not be made yet. A page of the root navigator (the teacher's) covers it.
        Loader {
            id: startLogin
            objectName: "startLoginLoader"
            anchors.fill: parent
            readonly property QtObject controller: root.mainController ? root.mainController.startLogin : null
            readonly property bool shown: item !== null && visible
            visible: root.mainController !== null && !root.mainController.startLoginCovered
            focus: shown
            active: controller !== null
            onControllerChanged: {
                if (controller !== null)
                    setSource("qrc:/qt/qml/Kelmor/LoginScreen.qml", { controller: controller })
                else
                    source = ""
            }
            onShownChanged: if (shown) item.forceActiveFocus()
        }
    }
}
