import QtQuick
import Kelmor

// The pointing hand of the tutorial: a 60 × 60 picture whose pointer tip sits at (28, 20).
// `press` (0…1) shrinks the hand and shows a touch spot under it; `hold` (0…1) grows the
// spot into a ring.
Item {
    id: hand

    property real press: 0
    property real hold: 0
    property color color: KelmPalette.blue

    width: 60
    height: 60
    enabled: false
    Accessible.ignored: true

    Rectangle {
        objectName: "touchSpot"
        x: 24 - 14 * hand.hold
        y: 16 - 14 * hand.hold
        width: 8 + 28 * hand.hold
        height: width
        radius: width / 2
        color: Qt.rgba(hand.color.r, hand.color.g, hand.color.b, 0.35 * hand.press * (1 - 0.6 * hand.hold))
        border.width: hand.hold > 0 ? 2 : 0
        border.color: Qt.rgba(hand.color.r, hand.color.g, hand.color.b, 0.8 * hand.press * (1 - 0.5 * hand.hold))
    }

    NavIcon {
        objectName: "handIcon"
        x: 12
        y: 12
        width: 36
        height: 36
        name: "touch_app"
        color: hand.color
        // About the point (-0.1, -0.55) of the box, from -1 to 1 across it.
        transform: Scale {
            origin.x: 36 * (1 - 0.1) / 2
            origin.y: 36 * (1 - 0.55) / 2
            xScale: 1 - 0.14 * hand.press
            yScale: 1 - 0.14 * hand.press
        }
    }
}
