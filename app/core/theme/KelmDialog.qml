import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A dialog of the student theme: surface colour, radius 28.
//
// A popup lives on the window's overlay, outside every theme scope, and takes its font
// and Material colours from the window: the dialog sets the theme's own here, in every
// style, and dims the page behind it with the theme's veil. A footer of stock buttons
// (DialogButtonBox) lies on the dialog's own rounded surface.
Dialog {
    id: dialog

    modal: true
    anchors.centerIn: parent
    padding: KelmMetrics.spaceHuge

    font.family: KelmTheme.fontFamily
    font.pixelSize: KelmMetrics.fontBody
    Material.theme: KelmPalette.isDark ? Material.Dark : Material.Light
    Material.primary: KelmPalette.blue
    Material.accent: KelmPalette.blueText
    Material.background: KelmPalette.surface
    Material.foreground: KelmPalette.ink
    Overlay.modal: Rectangle { color: KelmPalette.scrim }
    // The keyboard goes back where it was when the dialog closes.
    readonly property KelmFocusReturn focusReturn: KelmFocusReturn { popup: dialog }

    Binding {
        target: dialog.footer && dialog.footer.background ? dialog.footer.background : null
        property: "color"
        value: "transparent"
    }
    // The stock box sits its buttons 8 px from the sides and 2 px from the bottom, where a
    // filled button runs into the rounded corner: they keep the sheet's side margin instead.
    readonly property Item buttonBox: footer instanceof DialogButtonBox ? footer : null
    Binding { target: dialog.buttonBox; property: "leftPadding"; value: KelmMetrics.spaceXLarge }
    Binding { target: dialog.buttonBox; property: "rightPadding"; value: KelmMetrics.spaceXLarge }
    Binding { target: dialog.buttonBox; property: "bottomPadding"; value: KelmMetrics.spaceXLarge }

    background: Rectangle {
        objectName: "dialogBackground"
        radius: KelmMetrics.radiusSheet
        color: KelmPalette.surface
        // On the dark veil a surface-coloured dialog would melt into the cards behind it.
        border.width: KelmPalette.isDark ? 1 : 0
        border.color: KelmPalette.line
    }
    header: Label {
        visible: dialog.title.length > 0
        text: dialog.title
        color: KelmPalette.ink
        font.pixelSize: KelmMetrics.fontHeadline
        font.weight: 800
        padding: KelmMetrics.spaceHuge
        bottomPadding: 0
        wrapMode: Text.Wrap
    }
}
