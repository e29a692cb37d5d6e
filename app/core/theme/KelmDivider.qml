import QtQuick
import Kelmor

// A thin divider in the page colour.
Rectangle {
    implicitWidth: 100
    implicitHeight: 1
    color: KelmPalette.background
}
