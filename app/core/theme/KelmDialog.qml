import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A dialog of the student theme: surface colour, radius 28.
//
// A popup lives on the window's overlay, outside every theme scope, and takes its font
// and Material colours from the window: the dialog sets the theme's own here, in every
// style, and dims the page behind it with the theme's veil. A footer of stock buttons
// (DialogButtonBox) lies on the dialog's own rounded surface. Its colours come from
// `colors`, the active set unless a side that keeps its own look hands another in.
Dialog {
    id: dialog

    property kelmColors colors: KelmPalette.colors

    modal: true
    anchors.centerIn: parent
    padding: KelmMetrics.spaceHuge

    font.family: KelmTheme.fontFamily
    font.pixelSize: KelmMetrics.fontBody
    Material.theme: dialog.colors.isDark ? Material.Dark : Material.Light
    Material.primary: dialog.colors.blue
    Material.accent: dialog.colors.blueText
    Material.background: dialog.colors.surface
    Material.foreground: dialog.colors.ink
    Overlay.modal: Rectangle { color: dialog.colors.scrim }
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

    // Stock buttons (`standardButtons`) are the theme's text buttons: Material's own draw a
    // ripple, whose moving part Qt Quick's software renderer paints at the window's top-left
    // corner and leaves there.
    footer: DialogButtonBox {
        visible: count > 0
        delegate: KelmButton { kind: "text" }
    }

    background: Rectangle {
        objectName: "dialogBackground"
        radius: KelmMetrics.radiusSheet
        color: dialog.colors.surface
        // On the dark veil a surface-coloured dialog would melt into the cards behind it.
        border.width: dialog.colors.isDark ? 1 : 0
        border.color: dialog.colors.line
    }
    header: Label {
        visible: dialog.title.length > 0
        text: dialog.title
        color: dialog.colors.ink
        font.pixelSize: KelmMetrics.fontHeadline
        font.weight: 800
        padding: KelmMetrics.spaceHuge
        bottomPadding: 0
        wrapMode: Text.Wrap
    }
}
