import QtQuick
import QtQuick.Controls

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

    function pushPage(page) {
        return push(page, {}, StackView.Immediate) !== null
    }

    // The top page gives way to `page` in one step: the page below never shows.
    function replacePage(page) {
        return replace(page, {}, StackView.Immediate) !== null
    }

    function popPage(unused) {
        return pop(StackView.Immediate) !== null
    }

    function popToHome(unused) {
        pop(null, StackView.Immediate)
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
            return pop(StackView.Immediate) !== null
        const above = []
        for (let i = index + 1; i < depth; ++i)
            above.push(get(i, StackView.DontLoad))
        pop(get(index - 1, StackView.DontLoad), StackView.Immediate)
        for (const item of above)
            push(item, {}, StackView.Immediate)
        return true
    }
}
