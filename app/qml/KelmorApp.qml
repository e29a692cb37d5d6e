import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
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
                        // The error page's one action takes the keyboard, once the page
                        // is in the window (the root view may be placed there later).
                        onLoaded: if (item.objectName === "databaseErrorPage") Qt.callLater(focusPage)
                        function focusPage() {
                            if (item && item.objectName === "databaseErrorPage")
                                item.forceActiveFocus()
                        }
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

    Component {
        id: errorPage
        FocusScope {
            id: errorItem
            objectName: "databaseErrorPage"
            readonly property bool damaged: root.database.damaged

            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 520)
                spacing: 16

                Label {
                    objectName: "databaseError"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    color: KelmPalette.ink
                    font.pixelSize: errorItem.damaged ? 20 : 14
                    font.weight: errorItem.damaged ? Font.Bold : Font.Normal
                    text: errorItem.damaged ? "Ошибка базы данных"
                                            : "Ошибка базы данных: " + root.database.errorText
                }
                Label {
                    objectName: "databaseDamagedText"
                    visible: errorItem.damaged
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    color: KelmPalette.ink
                    text: "Файл с сохранёнными данными повреждён, и приложение не может его прочитать. "
                          + "Можно начать с новой базой: повреждённый файл будет перемещён в сторону, "
                          + "ничего не удаляется. После входа данные загрузятся с сервера заново."
                }
                Button {
                    id: startAfreshButton
                    objectName: "startAfreshButton"
                    visible: errorItem.damaged
                    focus: errorItem.damaged
                    Layout.alignment: Qt.AlignHCenter
                    Layout.topMargin: 8
                    implicitHeight: 48
                    leftPadding: 24
                    rightPadding: 24
                    topInset: 0
                    bottomInset: 0
                    text: "Начать с новой базой"
                    onClicked: root.database.startAfresh()
                    Keys.onReturnPressed: root.database.startAfresh()
                    Keys.onEnterPressed: root.database.startAfresh()

                    background: Rectangle {
                        radius: 16
                        color: KelmPalette.blue
                        KelmFocusRing {
                            shown: startAfreshButton.visualFocus
                            radius: parent.radius + 4
                        }
                        Rectangle {
                            anchors.fill: parent
                            radius: parent.radius
                            color: "white"
                            opacity: startAfreshButton.down ? 0.12 : startAfreshButton.hovered ? 0.08 : 0
                        }
                    }
                    contentItem: Label {
                        text: startAfreshButton.text
                        color: "white"
                        font.pixelSize: 16
                        font.weight: Font.Bold
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                Label {
                    objectName: "databaseAsideNote"
                    visible: errorItem.damaged
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WrapAtWordBoundaryOrAnywhere
                    color: KelmPalette.muted
                    font.pixelSize: 12
                    text: "Повреждённый файл: " + root.database.damagedFile
                          + "\nБудет сохранён рядом как: " + root.database.asideFile
                }
            }
        }
    }

    Component {
        id: mainScreen
        MainNavigationScreen {
            controller: root.mainController
        }
    }
}
