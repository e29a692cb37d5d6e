import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// An entry of a themed menu or drop-down list: the entry under the pointer or the keys
// takes a soft tint of the text's colour, a pressed one a stronger one. Its background is
// the theme's own: Material's stock entry draws a ripple, whose moving part Qt Quick's
// software renderer paints at the window's top-left corner and leaves there.
MenuItem {
    id: entry

    background: Rectangle {
        objectName: "menuItemBackground"
        implicitWidth: 200 // the stock entry's width
        implicitHeight: entry.Material.menuItemHeight
        color: entry.down ? Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, 0.12)
                          : entry.highlighted || entry.hovered
                            ? Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, 0.08) : "transparent"
    }
}
