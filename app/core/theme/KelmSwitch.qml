import QtQuick
import QtQuick.Controls
import Kelmor

// A switch of the student theme: white thumb on a brand track when on, on the line
// colour when off, without an outline; ringed while it has the keyboard focus.
Switch {
    id: control

    // Enter flips it as Space does.
    Keys.onReturnPressed: {
        toggle()
        toggled()
    }
    Keys.onEnterPressed: {
        toggle()
        toggled()
    }

    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 32
        x: control.text.length > 0 ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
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

    contentItem: Text {
        text: control.text
        font: control.font
        color: KelmPalette.ink
        verticalAlignment: Text.AlignVCenter
        rightPadding: control.text.length > 0 ? control.indicator.width + control.spacing : 0
        elide: Text.ElideRight
    }
}
