import QtQuick

// One button of the title strip: 38 × 28, tinted while the pointer is over it (red for
// close), announced as a button with its label.
Rectangle {
    id: button

    property string label
    // "minimize", "maximize" or "close".
    property string icon
    property bool closeButton: false
    readonly property bool hovered: mouse.containsMouse
    readonly property color iconColor: hovered && closeButton ? "white" : "#1B1F2A"

    signal activated()

    width: 38
    height: 28
    radius: 6
    color: hovered ? (closeButton ? "#E53935" : "#14000000") : "transparent"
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
