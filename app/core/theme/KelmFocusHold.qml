import QtQuick
import QtQuick.Templates as T

// Keeps the keyboard with `owner` while it is disabled or hidden for a moment (a button
// that is busy while the work it started runs). Qt takes the keyboard from such a control
// and hands it to the enclosing scope, and gives it back, if at all, without its focus
// ring; Tab then starts over from the top of the page. When the control can hold the
// keyboard again, and no other control took it meanwhile, it gets it back with the ring
// it showed. Held by a property of the control (not a child, which would join its
// content).
QtObject {
    id: hold

    required property T.Control owner
    property bool held: false
    property bool ring: false
    readonly property bool ownerUsable: owner.enabled && owner.visible
    onOwnerUsableChanged: giveBack()

    // Asks for the keyboard once the control can hold it again (a popup that held it closed
    // while the control was busy with what the popup started), with the ring or without.
    function keep(withRing) {
        hold.held = true
        hold.ring = withRing
        hold.giveBack()
    }
    function usable() {
        return hold.owner.enabled && hold.owner.visible
    }
    // Whether `holder` is the control or lies around it (the page, the window's content).
    function encloses(holder, item) {
        for (let up = item; up; up = up.parent) {
            if (up === holder)
                return true
        }
        return false
    }
    function giveBack() {
        const c = hold.owner
        if (!hold.held || !hold.usable())
            return
        hold.held = false
        const reason = hold.ring ? Qt.TabFocusReason : Qt.OtherFocusReason
        if (c.activeFocus) {
            c.focusReason = reason
            return
        }
        const holder = c.Window.activeFocusItem
        if (!holder || hold.encloses(holder, c))
            c.forceActiveFocus(reason)
    }

    readonly property Connections watch: Connections {
        target: hold.owner
        function onVisualFocusChanged() {
            // Focus leaving takes the ring away after the control lost the keyboard: the
            // ring it showed is kept for a give-back.
            if (hold.owner.visualFocus)
                hold.ring = true
            else if (hold.owner.activeFocus)
                hold.ring = false
        }
        function onActiveFocusChanged() {
            const c = hold.owner
            if (c.activeFocus) {
                // Qt's own give-back comes before the control says it is enabled again.
                if (hold.held && hold.usable())
                    hold.giveBack()
                else
                    hold.ring = c.visualFocus
                return
            }
            hold.held = !hold.usable()
        }
    }
}
