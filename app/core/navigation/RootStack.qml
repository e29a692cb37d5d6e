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

    function inPopup(item) {
        for (let up = item; up; up = up.parent) {
            if (up instanceof T.Overlay)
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

    function pushPage(page) {
        const holder = Window.activeFocusItem
        const below = openers.slice(0, depth - 1)
        below.push(holder && !inPopup(holder) ? { control: holder, ring: holder.visualFocus === true } : null)
        if (push(page, {}, StackView.Immediate) === null)
            return false
        openers = below
        return true
    }

    // The top page gives way to `page` in one step: the page below never shows.
    function replacePage(page) {
        return replace(page, {}, StackView.Immediate) !== null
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
