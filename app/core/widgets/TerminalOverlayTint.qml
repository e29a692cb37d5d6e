import QtQuick
import QtQuick.Controls
import Kelmor

// Puts the window's overlay (popups, sheets, dialogs: above the terminal skin's content)
// through the skin's green while `skin` is set. Kept apart from the skin, which uses Qt
// Quick alone: the overlay is Qt Quick Controls'.
Item {
    id: tint

    property Item skin: null

    readonly property Item popups: Overlay.overlay
    readonly property bool active: skin !== null && skin.recolours && popups !== null

    Binding {
        target: tint.popups
        when: tint.active
        property: "layer.enabled"
        value: true
    }
    Binding {
        target: tint.popups
        when: tint.active
        property: "layer.effect"
        value: tint.skin ? tint.skin.recolouring : null
    }
}
