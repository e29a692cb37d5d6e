import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A menu of the student theme: the popup's surface, outline and radius instead of the
// stock menu's shadowed card, whose shadow is a shader effect that Qt Quick's software
// renderer leaves out, taking the card's colour with it (the items would stand on
// nothing). Like the popup it carries the theme's font and Material colours itself.
Menu {
    id: menu

    font.family: KelmTheme.fontFamily
    font.pixelSize: KelmMetrics.fontBody
    Material.theme: KelmPalette.isDark ? Material.Dark : Material.Light
    Material.primary: KelmPalette.blue
    Material.accent: KelmPalette.blueText
    Material.background: KelmPalette.surface
    Material.foreground: KelmPalette.ink
    Material.elevation: 0
    // Pushed back inside the window, it keeps clear of the window's edges.
    margins: KelmMetrics.spaceSmall
    // The keyboard goes back where it was when the menu closes.
    readonly property KelmFocusReturn focusReturn: KelmFocusReturn { popup: menu }
    // The entries made for actions; entries written out are KelmMenuItem too.
    delegate: KelmMenuItem {}

    background: Rectangle {
        objectName: "menuBackground"
        // The stock menu's width.
        implicitWidth: 200
        implicitHeight: menu.Material.menuItemHeight
        radius: KelmMetrics.radiusMedium
        color: KelmPalette.surface
        border.width: 1
        border.color: KelmPalette.outline
    }
}
