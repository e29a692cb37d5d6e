import QtQuick

// Keeps the control that holds the keyboard in sight: when the keyboard goes to a control
// lying above or below the visible part of a scrolled view (Tab through a long form), the
// view scrolls just far enough to show it, with a small margin. With `flickable` set it
// looks after that view alone; without, after every view the control lies in (the root
// pages have one such, so that every page scrolls after the keyboard).
Item {
    id: follow

    property Flickable flickable: null
    property real margin: KelmMetrics.spaceMedium

    visible: false

    Connections {
        target: follow.Window.window
        function onActiveFocusItemChanged() { follow.keepInSight(follow.Window.activeFocusItem) }
    }

    function keepInSight(item) {
        // A click lands on what is in sight already.
        if (!item || item.focusReason === Qt.MouseFocusReason)
            return
        if (follow.flickable) {
            follow.bringIntoSight(item, follow.flickable)
            return
        }
        // Innermost view first, so that an outer one then shows the part the inner one
        // scrolled to.
        for (let up = item.parent; up; up = up.parent) {
            if (up instanceof Flickable && up.interactive)
                follow.bringIntoSight(item, up)
        }
    }

    function bringIntoSight(item, flick) {
        if (!flick.visible || flick.height <= 0 || flick.contentHeight <= flick.height)
            return
        let up = item
        while (up && up !== flick.contentItem)
            up = up.parent
        if (!up)
            return
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        const bottom = top + item.height
        let y = flick.contentY
        if (bottom + follow.margin > flick.contentY + flick.height)
            y = bottom + follow.margin - flick.height
        // A control taller than the view shows its top, unless part of it is in sight.
        if (top - follow.margin < y) {
            if (item.height + 2 * follow.margin > flick.height && bottom > flick.contentY && top < flick.contentY + flick.height)
                return
            y = top - follow.margin
        }
        const lowest = flick.originY
        const highest = flick.originY + flick.contentHeight - flick.height
        flick.contentY = Math.max(lowest, Math.min(y, highest))
    }
}
