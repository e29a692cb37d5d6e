import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The question a page's leave guard asks: opens when the guard asks, "Остаться" (or
// Escape) keeps the page, the filled button lets it go. From the keyboard the stay
// button holds the focus, Tab reaches the other, Enter or Space presses.
//
//     property LeaveGuard leaveGuard: LeaveGuard { active: page.dirty }
//     LeaveDialog { guard: page.leaveGuard; title: "Закрыть анкету?"; text: "…"; leaveText: "Закрыть" }
KelmDialog {
    id: dialog
    objectName: "leaveDialog"

    property LeaveGuard guard: null
    property string text: ""
    property string stayText: "Остаться"
    property string leaveText: "Закрыть"

    parent: Overlay.overlay
    // As wide as the window allows, up to the width of a readable dialog.
    width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 400, 400)
    closePolicy: Popup.CloseOnEscape
    focus: true

    Connections {
        target: dialog.guard
        function onLeaveRequested() {
            dialog.open()
        }
        // Answered elsewhere: the question goes.
        function onAskingChanged() {
            if (!dialog.guard.asking)
                dialog.close()
        }
    }
    // The item that had the keyboard before the question (the root navigator) gets it
    // back afterwards, so that Escape asks again.
    property Item returnFocusTo: null
    property bool leaving: false
    onAboutToShow: {
        leaving = false
        returnFocusTo = parent ? parent.Window.activeFocusItem : null
    }
    // A tab reason, so the button shows its focus ring: the question is answered from the
    // keyboard as often as not. Asked again, the button may still hold the focus from the
    // last time (reason unchanged), hence the reason is set as well.
    onOpened: {
        stayButton.forceActiveFocus(Qt.TabFocusReason)
        stayButton.focusReason = Qt.TabFocusReason
    }
    // Escape and every other way of closing it without an answer keep the page.
    onClosed: {
        if (!leaving && dialog.guard && dialog.guard.asking)
            dialog.guard.refuse()
        giveFocusBack()
    }

    function giveFocusBack() {
        if (returnFocusTo)
            returnFocusTo.forceActiveFocus()
        returnFocusTo = null
    }
    // The page goes with the dialog in it: the keyboard returns first.
    function leave() {
        const guard = dialog.guard
        leaving = true
        close()
        giveFocusBack()
        if (guard)
            guard.allow()
    }

    contentItem: ColumnLayout {
        spacing: KelmMetrics.spaceLarge

        Label {
            objectName: "leaveDialogText"
            Layout.fillWidth: true
            Layout.preferredWidth: dialog.availableWidth
            visible: text.length > 0
            wrapMode: Text.WordWrap
            color: KelmPalette.ink
            text: dialog.text
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: KelmMetrics.spaceSmall
            KelmButton {
                id: stayButton
                objectName: "leaveDialogStay"
                kind: "text"
                text: dialog.stayText
                onClicked: dialog.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            KelmButton {
                objectName: "leaveDialogLeave"
                text: dialog.leaveText
                onClicked: dialog.leave()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
