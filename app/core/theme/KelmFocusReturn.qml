import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T

// Gives the keyboard back, when `popup` closes, to the control that held it when the popup
// opened, unless another control took it meanwhile. Left to itself a closing popup hands
// the keyboard to the window's content, where no page hears Escape and Tab starts over.
// A control the keyboard reached (its focus ring showing) gets it back with its ring,
// though the ring went out while the popup held the keyboard. Held by a property of the
// popup (not a child, which would join its content).
//
// A popup opened while this one closes (a file dialog asked for by the choice made here)
// holds the keyboard when this one has closed: the keeper then waits until the keyboard
// leaves the popups for the window's content, and gives it back then; a page control
// that takes it first keeps it.
QtObject {
    id: keeper

    required property T.Popup popup
    property Item owner: null
    property bool ownerRing: false
    property Item waitingFor: null
    property bool waitingRing: false

    // Whether `holder` is `item` or lies around it (the window's content holds the page).
    function encloses(holder, item) {
        for (let up = item; up; up = up.parent) {
            if (up === holder)
                return true
        }
        return false
    }
    // Whether `item` lies in a popup (the window's overlay holds them).
    function inPopup(item) {
        for (let up = item; up; up = up.parent) {
            if (up instanceof T.Overlay)
                return true
        }
        return false
    }
    function giveBack(owner, ring) {
        owner.forceActiveFocus(ring ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }

    readonly property Connections watch: Connections {
        target: keeper.popup
        function onAboutToShow() {
            const at = keeper.popup.parent
            keeper.waitingFor = null
            keeper.owner = at ? at.Window.activeFocusItem : null
            keeper.ownerRing = keeper.owner ? keeper.owner.visualFocus === true : false
        }
        function onClosed() {
            const owner = keeper.owner
            const ring = keeper.ownerRing
            keeper.owner = null
            keeper.ownerRing = false
            if (!owner)
                return
            if (!owner.visible || !owner.enabled) {
                // Busy with what the popup started: back to it when it is done.
                if (owner.focusHold)
                    owner.focusHold.keep(ring)
                return
            }
            const holder = owner.Window.activeFocusItem
            if (!holder || keeper.encloses(holder, owner)) {
                keeper.giveBack(owner, ring)
            } else if (keeper.inPopup(holder)) {
                keeper.waitingRing = ring
                keeper.waitingFor = owner
            }
        }
    }

    readonly property Connections wait: Connections {
        target: keeper.waitingFor ? keeper.waitingFor.Window.window : null
        function onActiveFocusItemChanged() {
            const owner = keeper.waitingFor
            if (!owner)
                return
            const holder = owner.Window.activeFocusItem
            if (holder && keeper.inPopup(holder))
                return // still in a popup
            keeper.waitingFor = null
            if (owner.visible && owner.enabled && (!holder || keeper.encloses(holder, owner)))
                keeper.giveBack(owner, keeper.waitingRing)
        }
    }
}
