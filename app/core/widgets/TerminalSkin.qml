import QtQuick
import Kelmor

// The terminal style around the whole window content: everything inside is shown as
// green monochrome, and with `crt` on a cathode-ray picture lies over it (not
// recoloured itself). Popups, sheets and dialogs lie on the window's overlay, above
// the content; TerminalOverlayTint puts that through the same green. The skin itself
// uses Qt Quick alone, so that a first frame in the terminal style does not wait for
// Qt Quick Controls.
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
            layer.effect: recolouringEffect
        }
    }

    // The software renderer runs no shaders; there the content stays in colour rather
    // than disappearing.
    readonly property bool recolours: GraphicsInfo.api !== GraphicsInfo.Software

    // The recolouring, for the window's overlay too (TerminalOverlayTint).
    readonly property Component recolouring: recolouringEffect

    Component {
        id: recolouringEffect
        ShaderEffect {
            property variant source
            fragmentShader: "shaders/terminal_skin.frag.qsb"
        }
    }
}
