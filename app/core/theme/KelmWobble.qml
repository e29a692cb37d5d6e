import QtQuick
import Kelmor

// Rocks its content gently about the centre (about ±2.9°) to show that it can be moved;
// each instance at its own pace. Still while reduced motion is asked for, and while its
// window is not on screen.
Item {
    id: wobble

    property bool running: true
    readonly property int period: KelmMotion.wobblePeriod()
    readonly property real angle: KelmMotion.wobbleAngleAt(clock.time, period)
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    rotation: clock.running ? angle : 0

    KelmFrameClock {
        id: clock
        running: wobble.running && !KelmMotion.reduced
    }

    // While it rocks, the content is drawn once into a cached layer and only the layer
    // turns: a frame repaints one picture per item, not its icon and text.
    Item {
        id: holder
        anchors.fill: parent
        layer.enabled: clock.running
        layer.smooth: true
    }
}
