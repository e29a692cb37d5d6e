import QtQuick
import QtQuick.Controls
import Kelmor

// A linear progress bar: brand text colour on the soft track.
ProgressBar {
    id: bar

    implicitHeight: 4

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 4
        radius: height / 2
        color: KelmPalette.blueSoft
    }

    contentItem: Item {
        clip: true
        Rectangle {
            id: fill
            height: parent.height
            radius: height / 2
            color: KelmPalette.blueText
            width: bar.indeterminate ? parent.width * 0.3 : parent.width * bar.visualPosition
            x: bar.indeterminate ? -width + (bar.width + width) * KelmMotion.loopPhaseAt(clock.time, 0, 1500) : 0

            KelmFrameClock {
                id: clock
                running: bar.indeterminate && bar.visible && !KelmMotion.reduced
            }
        }
    }
}
