import QtQuick
import QtQuick.Controls
import Kelmor

// A card of the student theme: surface colour, no shadow, radius 20, and a margin of
// 16 left and right and 5 above and below inside its own bounds.
Pane {
    id: card

    // Space between the card's edge and its content.
    property real contentPadding: 0

    leftInset: 16
    rightInset: 16
    topInset: 5
    bottomInset: 5
    leftPadding: leftInset + contentPadding
    rightPadding: rightInset + contentPadding
    topPadding: topInset + contentPadding
    bottomPadding: bottomInset + contentPadding

    background: Rectangle {
        radius: KelmMetrics.radiusCard
        color: KelmPalette.surface
        antialiasing: true
    }
}
