import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// Puts everything inside it under the student theme: the active palette of its
// brightness, the theme's font for every control, the Material colours that make stock
// controls follow the palette, and the page background. KelmPalette.of(item) finds the
// colour set of the nearest scope above an item.
Control {
    id: scope

    property bool dark: false
    // The terminal skin: the dark palette in a monospaced family.
    property bool terminal: false
    default property alias content: holder.data

    readonly property var kelmThemeColors: dark ? KelmPalette.dark : KelmPalette.light

    padding: 0
    font.family: KelmTheme.fontFamily
    font.pixelSize: KelmMetrics.fontBody

    Material.theme: dark ? Material.Dark : Material.Light
    Material.primary: KelmPalette.blue
    Material.accent: KelmPalette.blueText
    Material.background: KelmPalette.background
    Material.foreground: KelmPalette.ink

    function apply() {
        KelmTheme.terminal = scope.terminal
        KelmPalette.activate(scope.dark)
    }
    onDarkChanged: apply()
    onTerminalChanged: apply()
    Component.onCompleted: apply()

    // The bubble that every `ToolTip.text` shares lies on the window's overlay, where the
    // scope's font does not reach (the sheets, dialogs and lists of the theme carry their
    // own): it gets the theme's family here.
    Binding {
        target: scope.ToolTip.toolTip
        property: "font.family"
        value: KelmTheme.fontFamily
    }

    // The controls show that bubble while hovered or holding the keyboard
    // (`ToolTip.visible: hovered || visualFocus`). A control that is hidden (the page under a
    // pushed one, a panel closed) may keep the keyboard, so its binding holds and the bubble
    // would stay on the window over the next page: it goes when its control is hidden.
    Connections {
        target: scope.ToolTip.toolTip ? scope.ToolTip.toolTip.parent : null
        function onVisibleChanged() {
            const tip = scope.ToolTip.toolTip
            if (tip.parent && !tip.parent.visible)
                tip.close()
        }
    }

    background: Rectangle { color: KelmPalette.background }
    contentItem: Item { id: holder }
}
