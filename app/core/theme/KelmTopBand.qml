import QtQuick
import Kelmor

// The band over the top inset of a page whose header scrolls with its list, in the
// header's colour: the window's own buttons lie on it, and the list starts below it, so
// what scrolls up (the header's buttons too) passes under the band, never under those
// buttons. At rest it and the header read as one.
Rectangle {
    // The inset it covers: KelmTheme.topInset(page.parent) of the page.
    property real inset: 0
    anchors.left: parent.left
    anchors.right: parent.right
    anchors.top: parent.top
    height: inset
    color: KelmPalette.navBar
}
