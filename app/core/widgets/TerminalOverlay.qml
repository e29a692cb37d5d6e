import QtQuick
import Kelmor

// The content with, while `crt` is on, the picture of a cathode-ray screen above it.
// The picture takes no input, so every pointer event reaches the content, and it is
// drawn once per size, however often the content below changes.
Item {
    id: overlay

    property bool crt: false
    default property alias content: child.data

    Item {
        id: child
        anchors.fill: parent
    }

    Loader {
        anchors.fill: parent
        active: overlay.crt
        enabled: false
        sourceComponent: CrtScanlinePainter {
            objectName: "crtLayer"
        }
    }
}
