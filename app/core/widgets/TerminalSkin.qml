import QtQuick
import QtQuick.Controls
import Kelmor

// The terminal style around the whole window content: everything inside is shown as
// green monochrome, and with `crt` on a cathode-ray picture lies over it (not
// recoloured itself). Popups, sheets and dialogs lie on the window's overlay, above
// the content: while the skin is there the overlay goes through the same green.
Item {
    id: skin

    property bool crt: false
    default property alias content: screen.data
    // Where the content lies, for a view that moves an existing item in.
    readonly property Item contentItem: screen

    TerminalOverlay {
        objectName: "terminalOverlay"
        anchors.fill: parent
        crt: skin.crt

        Item {
            id: screen
            objectName: "terminalScreen"
            anchors.fill: parent
            layer.enabled: skin.recolours
            layer.effect: recolouring
        }
    }

    // The software renderer runs no shaders; there the content stays in colour rather
    // than disappearing.
    readonly property bool recolours: GraphicsInfo.api !== GraphicsInfo.Software
    readonly property Item popups: Overlay.overlay

    Component {
        id: recolouring
        ShaderEffect {
            property variant source
            fragmentShader: "shaders/terminal_skin.frag.qsb"
        }
    }
    Binding {
        target: skin.popups
        when: skin.popups !== null && skin.recolours
        property: "layer.enabled"
        value: true
    }
    Binding {
        target: skin.popups
        when: skin.popups !== null && skin.recolours
        property: "layer.effect"
        value: recolouring
    }
}
