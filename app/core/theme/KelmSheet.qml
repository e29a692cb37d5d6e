import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A bottom sheet of the student theme: surface colour, top corners of radius 28.
//
// A popup lives on the window's overlay, outside every theme scope, and takes its font
// and Material colours from the window: the sheet sets the theme's own here, in every
// style, and dims the page behind it with the theme's veil.
Drawer {
    id: sheet

    edge: Qt.BottomEdge
    width: parent ? parent.width : 360
    topPadding: KelmMetrics.spaceHuge

    font.family: KelmTheme.fontFamily
    font.pixelSize: KelmMetrics.fontBody
    Material.theme: KelmPalette.isDark ? Material.Dark : Material.Light
    Material.primary: KelmPalette.blue
    Material.accent: KelmPalette.blueText
    Material.background: KelmPalette.surface
    Material.foreground: KelmPalette.ink
    Overlay.modal: Rectangle { color: KelmPalette.scrim }

    // The keyboard goes back where it was when the sheet closes.
    readonly property KelmFocusReturn focusReturn: KelmFocusReturn { popup: sheet }

    background: Rectangle {
        objectName: "sheetBackground"
        color: KelmPalette.surface
        radius: KelmMetrics.radiusSheet
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: parent.radius
            color: parent.color
        }
    }
}
