import QtQuick
import QtQuick.Templates as T

// Gives the keyboard back, when `popup` closes, to the control that held it when the popup
// opened, unless another control took it meanwhile. Left to itself a closing popup hands
// the keyboard to the window's content, where no page hears Escape and Tab starts over.
// Held by a property of the popup (not a child, which would join its content).
QtObject {
    id: keeper

    required property T.Popup popup
    property Item owner: null
    // Whether the owner showed its ring when the popup opened: by the close it has lost the
    // keyboard, and with it the ring, so this says how to give the keyboard back.
    property bool ownerRinged: false

    readonly property Connections watch: Connections {
        target: keeper.popup
        function onAboutToShow() {
            const at = keeper.popup.parent
            keeper.owner = at ? at.Window.activeFocusItem : null
            keeper.ownerRinged = keeper.owner !== null && keeper.owner.visualFocus === true
        }
        function onClosed() {
            const owner = keeper.owner
            const ringed = keeper.ownerRinged
            keeper.owner = null
            keeper.ownerRinged = false
            if (!owner || !owner.visible || !owner.enabled)
                return
            const holder = owner.Window.activeFocusItem
            for (let up = owner; up; up = up.parent) {
                if (!holder || up === holder) {
                    owner.forceActiveFocus(ringed ? Qt.TabFocusReason : Qt.OtherFocusReason)
                    return
                }
            }
        }
    }
}
