import QtQuick

// Keeps the control that holds the keyboard in sight inside `flickable`: when the keyboard
// goes to a control of its content lying above or below the visible part (Tab through a
// long form), the content scrolls just far enough to show it, with a small margin.
Item {
    id: follow

    required property Flickable flickable
    property real margin: KelmMetrics.spaceMedium

    visible: false

    Connections {
        target: follow.Window.window
        function onActiveFocusItemChanged() { follow.bringIntoSight(follow.Window.activeFocusItem) }
    }

    function bringIntoSight(item) {
        const flick = follow.flickable
        if (!item || !flick || !flick.visible)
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
        // A control taller than the view shows its top.
        if (top - follow.margin < y)
            y = top - follow.margin
        flick.contentY = Math.max(0, Math.min(y, flick.contentHeight - flick.height))
    }
}
