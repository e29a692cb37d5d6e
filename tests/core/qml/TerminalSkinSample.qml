import QtQuick
import QtQuick.Controls
import Kelmor

// Colour swatches and a clickable strip inside the terminal skin. Where the content
// is empty the window's own colour shows through. With `popupShown` a white popup lies
// on the window's overlay, outside the skin's content.
Item {
    id: sample

    property bool crt: false
    property int clicks: 0
    property bool popupShown: false

    Popup {
        x: 100; y: 104; width: 40; height: 12
        padding: 0
        visible: sample.popupShown
        closePolicy: Popup.NoAutoClose
        enter: Transition {}
        exit: Transition {}
        background: Rectangle { color: "#ffffff" }
    }

    TerminalOverlayTint {
        skin: terminalSkin
    }

    TerminalSkin {
        id: terminalSkin
        objectName: "skin"
        anchors.fill: parent
        crt: sample.crt

        Rectangle { x: 0; width: 40; height: 40; color: "#ff0000" }
        Rectangle { x: 40; width: 40; height: 40; color: "#ffffff" }
        Rectangle { x: 80; width: 40; height: 40; color: Qt.rgba(1, 1, 1, 0.5) }

        // Changes with every click, so the content below the CRT layer repaints.
        Rectangle {
            y: 60
            width: parent.width
            height: 40
            color: sample.clicks % 2 ? "#404040" : "#c0c0c0"

            MouseArea {
                anchors.fill: parent
                onClicked: sample.clicks++
            }
        }
    }
}
