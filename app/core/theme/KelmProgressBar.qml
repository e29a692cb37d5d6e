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
        radius: 2
        color: KelmPalette.blueSoft
    }

    contentItem: Item {
        clip: true
        Rectangle {
            id: fill
            height: parent.height
            radius: 2
            color: KelmPalette.blueText
            width: bar.indeterminate ? parent.width * 0.3 : parent.width * bar.visualPosition
            NumberAnimation on x {
                running: bar.indeterminate && bar.visible && !KelmMotion.reduced
                from: -fill.width
                to: bar.width
                duration: 1500
                loops: Animation.Infinite
            }
        }
    }
}
