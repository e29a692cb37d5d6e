import QtQuick
import Kelmor

// A button of the login screen drawn with Qt Quick alone: a click, Space (on its release)
// or Enter (once however long it is held) presses it. It takes the keyboard on a click and
// with Tab unless `focusOnPress` and `activeFocusOnTab` say otherwise. Its look is its
// user's, drawn from `down`, `hovered` and `visualFocus` (the keyboard reached it from
// the keyboard) as its children.
LoginControl {
    id: control

    property string text
    property bool focusOnPress: true
    readonly property bool hovered: enabled && pointer.containsMouse
    readonly property bool down: enabled && (pointer.pressed || spaceHeld)
    property bool spaceHeld: false

    signal clicked()

    activeFocusOnTab: true
    onActiveFocusChanged: if (!activeFocus) spaceHeld = false

    Accessible.role: Accessible.Button
    Accessible.name: text
    Accessible.focusable: activeFocusOnTab
    Accessible.onPressAction: if (control.enabled) control.clicked()

    Keys.onPressed: (event) => {
        if (event.key === Qt.Key_Space) {
            event.accepted = true
            if (!event.isAutoRepeat)
                control.spaceHeld = true
        } else if (event.key === Qt.Key_Return || event.key === Qt.Key_Enter) {
            event.accepted = true
            if (!event.isAutoRepeat)
                control.clicked()
        }
    }
    Keys.onReleased: (event) => {
        if (event.key !== Qt.Key_Space || event.isAutoRepeat)
            return
        event.accepted = true
        if (control.spaceHeld) {
            control.spaceHeld = false
            control.clicked()
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        onPressed: if (control.focusOnPress) control.forceActiveFocus(Qt.MouseFocusReason)
        onClicked: control.clicked()
    }
}
