import QtQuick
import Kelmor

// Rocks its content gently about the centre (about ±2.9°) to show that it can be moved;
// each instance at its own pace. Still while reduced motion is asked for.
Item {
    id: wobble

    property bool running: true
    property real angle: -KelmMotion.wobbleDegrees
    readonly property int period: KelmMotion.wobblePeriod()
    default property alias content: holder.data

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    rotation: running && !KelmMotion.reduced ? angle : 0

    Item {
        id: holder
        anchors.fill: parent
    }

    SequentialAnimation on angle {
        running: wobble.running && !KelmMotion.reduced
        loops: Animation.Infinite
        NumberAnimation {
            from: -KelmMotion.wobbleDegrees
            to: KelmMotion.wobbleDegrees
            duration: wobble.period
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
        NumberAnimation {
            from: KelmMotion.wobbleDegrees
            to: -KelmMotion.wobbleDegrees
            duration: wobble.period
            easing.type: Easing.Bezier
            easing.bezierCurve: [0.42, 0, 0.58, 1, 1, 1]
        }
    }
}
