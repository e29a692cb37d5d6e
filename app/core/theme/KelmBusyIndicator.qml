import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl

// The Material spinner without the fade when it stops: it is simply hidden. The stock
// fade runs on the render thread's animation; a window that is not on screen draws no
// frames, so that fade would never end and would wake the process at every frame tick
// until the window is first shown.
BusyIndicator {
    id: control

    visible: running

    contentItem: BusyIndicatorImpl {
        implicitWidth: control.Material.touchTarget
        implicitHeight: control.Material.touchTarget
        color: control.Material.accentColor
        running: control.running
    }
}
