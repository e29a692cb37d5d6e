import QtQuick
import QtQuick.Controls
import Kelmor

// A route page with unsent edits: leaving asks its guard, and the page's own back button
// goes through the navigator like Escape and the back key. The test answers for the page.
Rectangle {
    id: page
    objectName: "guardedPage"
    color: KelmPalette.background

    property bool dirty: true
    property string title: ""
    property LeaveGuard leaveGuard: LeaveGuard {
        objectName: "pageGuard"
        active: page.dirty
    }

    KelmButton {
        objectName: "pageBackButton"
        anchors.centerIn: parent
        text: "Назад"
        kind: "text"
        onClicked: page.StackView.view.backRequested()
    }
}
