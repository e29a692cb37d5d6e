import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A plain popup of the student theme (a drop-down list, a menu): surface colour, radius
// 12. Like the sheet and the dialog it carries the theme's font, Material colours and
// veil itself, since a popup takes them from the window, not from the scope around its
// parent.
Popup {
    id: popup

    padding: 0

    font.family: KelmTheme.fontFamily
    font.pixelSize: KelmMetrics.fontBody
    Material.theme: KelmPalette.isDark ? Material.Dark : Material.Light
    Material.primary: KelmPalette.blue
    Material.accent: KelmPalette.blueText
    Material.background: KelmPalette.surface
    Material.foreground: KelmPalette.ink
    Overlay.modal: Rectangle { color: KelmPalette.scrim }

    background: Rectangle {
        objectName: "popupBackground"
        radius: KelmMetrics.radiusMedium
        color: KelmPalette.surface
        border.width: 1
        border.color: KelmPalette.outline
    }
}
