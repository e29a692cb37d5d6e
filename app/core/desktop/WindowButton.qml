import QtQuick
import Kelmor

// One button of the title strip: 38 × 28, tinted while the pointer is over it (red for
// close), announced as a button with its label.
Rectangle {
    id: button

    property string label
    // "minimize", "maximize", "restore" or "close".
    property string icon
    property bool closeButton: false
    readonly property bool hovered: mouse.containsMouse
    readonly property color iconColor: hovered && closeButton ? KelmPalette.onBlue : KelmPalette.windowIcon

    signal activated()

    width: 38
    height: 28
    radius: KelmMetrics.radiusTiny
    color: hovered ? (closeButton ? KelmPalette.alert : KelmPalette.windowHover) : "transparent"
    Behavior on color { ColorAnimation { duration: 120 } }

    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: activated()

    // Minimise: a horizontal bar.
    Rectangle {
        visible: button.icon === "minimize"
        anchors.centerIn: parent
        width: 10
        height: 1.5
        color: button.iconColor
    }
    // Maximise: an empty square.
    Rectangle {
        visible: button.icon === "maximize"
        anchors.centerIn: parent
        width: 10
        height: 10
        color: "transparent"
        border.width: 1.5
        border.color: button.iconColor
    }
    // Restore: a square with the edges of another behind it, up and to the right.
    Item {
        visible: button.icon === "restore"
        anchors.centerIn: parent
        width: 10
        height: 10
        Rectangle {
            y: 2.5
            width: 7.5
            height: 7.5
            color: "transparent"
            border.width: 1.5
            border.color: button.iconColor
        }
        Rectangle {
            x: 2.5
            width: 7.5
            height: 1.5
            color: button.iconColor
        }
        Rectangle {
            x: 8.5
            width: 1.5
            height: 7.5
            color: button.iconColor
        }
    }
    // Close: a cross.
    Repeater {
        model: button.icon === "close" ? [45, -45] : []
        Rectangle {
            required property int modelData
            anchors.centerIn: parent
            width: 13
            height: 1.5
            rotation: modelData
            antialiasing: true
            color: button.iconColor
        }
    }

    MouseArea {
        id: mouse
        anchors.fill: parent
        hoverEnabled: true
        onClicked: button.activated()
    }
}
