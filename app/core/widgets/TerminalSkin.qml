import QtQuick
import Kelmor

// The terminal style around the whole window content: everything inside is shown as
// green monochrome, and with `crt` on a cathode-ray picture lies over it (not
// recoloured itself).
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
            // The software renderer runs no shaders; there the content stays in colour
            // rather than disappearing.
            layer.enabled: GraphicsInfo.api !== GraphicsInfo.Software
            layer.effect: ShaderEffect {
                property variant source
                fragmentShader: "shaders/terminal_skin.frag.qsb"
            }
        }
    }
}
