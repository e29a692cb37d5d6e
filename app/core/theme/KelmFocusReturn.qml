import QtQuick
import QtQuick.Templates as T

// Gives the keyboard back, when `popup` closes, to the control that held it when the popup
// opened, unless another control took it meanwhile. Left to itself a closing popup hands
// the keyboard to the window's content, where no page hears Escape and Tab starts over.
// A control the keyboard reached (its focus ring showing) gets it back with its ring,
// though the ring went out while the popup held the keyboard. Held by a property of the
// popup (not a child, which would join its content).
QtObject {
    id: keeper

    required property T.Popup popup
    property Item owner: null
    property bool ownerRing: false

    readonly property Connections watch: Connections {
        target: keeper.popup
        function onAboutToShow() {
            const at = keeper.popup.parent
            keeper.owner = at ? at.Window.activeFocusItem : null
            keeper.ownerRing = keeper.owner ? keeper.owner.visualFocus === true : false
        }
        function onClosed() {
            const owner = keeper.owner
            const ring = keeper.ownerRing
            keeper.owner = null
            keeper.ownerRing = false
            if (!owner || !owner.visible || !owner.enabled)
                return
            const holder = owner.Window.activeFocusItem
            for (let up = owner; up; up = up.parent) {
                if (!holder || up === holder) {
                    owner.forceActiveFocus(ring ? Qt.TabFocusReason : Qt.OtherFocusReason)
                    return
                }
            }
        }
    }
}
