import QtQuick
import Kelmor

// The switch of the login screen, drawn with Qt Quick alone as the theme's switch is: a
// white thumb on a brand track when on, on the line colour when off; ringed while the
// keyboard reached it from the keyboard. A click, Space or Enter asks for the other state
// with `toggled()`; `checked` follows what its user keeps.
LoginButton {
    id: control

    property bool checked: false

    signal toggled()
    onClicked: toggled()

    implicitWidth: track.width + 16
    implicitHeight: track.height + 16

    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: checked
    Accessible.onToggleAction: if (control.enabled) control.toggled()

    Rectangle {
        id: track
        x: 8
        anchors.verticalCenter: parent.verticalCenter
        width: 52
        height: 32
        radius: height / 2
        color: control.checked ? KelmPalette.blue : KelmPalette.line
        opacity: control.enabled ? 1 : 0.38

        KelmFocusRing {
            objectName: "focusRing"
            shown: control.visualFocus
            radius: height / 2
        }

        Rectangle {
            readonly property real size: control.checked || control.down ? 24 : 16
            width: size
            height: size
            radius: size / 2
            color: KelmPalette.onBlue
            y: (parent.height - size) / 2
            x: control.checked ? parent.width - size - 4 : 8 - (size - 16) / 2
            Behavior on x {
                enabled: !KelmMotion.reduced
                NumberAnimation { duration: 120 }
            }
        }
    }
}
