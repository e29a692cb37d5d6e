import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The root view: the root navigator's stack over the home page. The home page shows the
// application's name and progress until a session is there.
Item {
    id: root
    objectName: "kelmorApp"
    anchors.fill: parent

    // The student's authentication state; without it the home page only shows progress.
    property AuthManagerNotifier auth
    readonly property bool signedIn: auth !== null && auth.state.hasSession

    RootStack {
        id: stack
        objectName: "rootStack"
        anchors.fill: parent

        initialItem: Item {
            objectName: "homePage"

            Rectangle {
                anchors.fill: parent
                color: "#F6F7FB"
            }

            ColumnLayout {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 420)
                spacing: 24

                Label {
                    objectName: "appTitle"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Кельмор"
                    font.pixelSize: 32
                    font.weight: Font.DemiBold
                    color: "#1B1F2A"
                }

                BusyIndicator {
                    objectName: "startupProgress"
                    Layout.alignment: Qt.AlignHCenter
                    running: !root.signedIn
                    visible: running
                }

                Label {
                    objectName: "signedInAs"
                    Layout.fillWidth: true
                    visible: root.signedIn
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    color: "#1B1F2A"
                    font.pixelSize: 16
                    text: {
                        if (!root.signedIn)
                            return ""
                        const state = root.auth.state
                        return state.group.length > 0 ? state.login + " · " + state.group : state.login
                    }
                }
            }
        }
    }
}
