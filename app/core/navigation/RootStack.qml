import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T

// The root StackView. The Navigator drives it through the functions below; pages are
// built and deleted by the Navigator, so the view only shows them.
StackView {
    id: stack

    // The back action (Escape, the back key, the pages' back buttons): the Navigator
    // decides whether the top page may go, asking its leave guard when it has one.
    signal backRequested()

    focus: true
    Keys.onEscapePressed: backRequested()
    Keys.onBackPressed: backRequested()

    // For each page under the top one, the control that held the keyboard when the page
    // above it opened, and whether it showed its ring: when that page closes, the keyboard
    // goes back there, where Tab goes on. Left to Qt it would go to the view, and Tab would
    // start over from the top of the page.
    property var openers: []

    // The control of the views' pages that held the keyboard last, and whether it showed
    // its ring: a page opened from a popup (a menu's entry, a sheet's or a dialog's button)
    // or after one (a file dialog, then a confirmation) came from it.
    property Item lastHolder: null
    property bool lastRing: false

    // The page put on top while the keyboard was away from the view, in a popup or on the
    // window's content: Qt gives a page put on top the keyboard only when the view holds
    // it. This one takes it once no popup holds it, so that Escape and Tab work at once.
    property Item claimant: null

    function inPopup(item) {
        for (let up = item; up; up = up.parent) {
            if (up instanceof T.Overlay)
                return true
        }
        return false
    }
    // Whether `holder` is `item` or lies around it (the window's content holds the view).
    function encloses(holder, item) {
        for (let up = item; up; up = up.parent) {
            if (up === holder)
                return true
        }
        return false
    }
    // The page at `index` is on top again.
    function giveKeyboardBack(index) {
        const opener = openers[index]
        openers = openers.slice(0, index)
        if (!opener)
            return
        const control = opener.control
        // Gone, hidden or disabled since: left where Qt puts it.
        if (!control || control.visible !== true || control.enabled !== true)
            return
        const holder = Window.activeFocusItem
        if (holder && inPopup(holder))
            return // a popup the page below opened meanwhile keeps it
        control.forceActiveFocus(opener.ring ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
    // Where the keyboard goes back when the page about to go on top closes: the control of
    // the top page that holds it, else the one that held it last before a popup took it.
    function openerOf(holder, top) {
        if (holder && encloses(stack, holder))
            return { control: holder, ring: holder.visualFocus === true }
        if (top && lastHolder && encloses(top, lastHolder))
            return { control: lastHolder, ring: lastRing }
        return null
    }
    // The page now on top takes the keyboard unless the view holds it or a control outside
    // the view and its popups took it.
    function claimKeyboard() {
        claimant = null
        const holder = Window.activeFocusItem
        if (!holder || encloses(holder, stack))
            stack.forceActiveFocus() // to the page on top, without a ring
        else if (inPopup(holder))
            claimant = currentItem
    }
    function handOver() {
        const page = claimant
        const holder = Window.activeFocusItem
        if (!page || (holder && inPopup(holder)))
            return
        claimant = null
        // Left on the window's content: a control that took it meanwhile keeps it.
        if (page === currentItem && (!holder || encloses(holder, stack)))
            stack.forceActiveFocus()
    }
    readonly property Connections keyboardWatch: Connections {
        target: stack.Window.window
        function onActiveFocusItemChanged() {
            const holder = stack.Window.activeFocusItem
            if (holder && holder.activeFocusOnTab === true && stack.encloses(stack, holder)) {
                stack.lastHolder = holder
                stack.lastRing = holder.visualFocus === true
            }
            stack.handOver()
        }
    }
    readonly property Connections ringWatch: Connections {
        target: stack.lastHolder
        ignoreUnknownSignals: true
        function onVisualFocusChanged() {
            if (stack.lastHolder.activeFocus)
                stack.lastRing = stack.lastHolder.visualFocus === true
        }
    }

    function pushPage(page) {
        const below = openers.slice(0, depth - 1)
        below.push(openerOf(Window.activeFocusItem, currentItem))
        if (push(page, {}, StackView.Immediate) === null)
            return false
        openers = below
        claimKeyboard()
        return true
    }

    // The top page gives way to `page` in one step: the page below never shows.
    function replacePage(page) {
        if (replace(page, {}, StackView.Immediate) === null)
            return false
        claimKeyboard()
        return true
    }

    function popPage(unused) {
        if (pop(StackView.Immediate) === null)
            return false
        giveKeyboardBack(depth - 1)
        return true
    }

    function popToHome(unused) {
        pop(null, StackView.Immediate)
        giveKeyboardBack(0)
        return true
    }

    // Takes one page off the stack: the pages above it come off and go back on in order.
    function removePage(page) {
        let index = -1
        for (let i = 0; i < depth; ++i) {
            if (get(i, StackView.DontLoad) === page) {
                index = i
                break
            }
        }
        if (index <= 0)
            return false
        if (index === depth - 1)
            return popPage()
        // The control of that page that opened the one above goes with it.
        const kept = openers.slice()
        kept.splice(index, 1)
        const above = []
        for (let i = index + 1; i < depth; ++i)
            above.push(get(i, StackView.DontLoad))
        pop(get(index - 1, StackView.DontLoad), StackView.Immediate)
        for (const item of above)
            push(item, {}, StackView.Immediate)
        openers = kept
        return true
    }
}
