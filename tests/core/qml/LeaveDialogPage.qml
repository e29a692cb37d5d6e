import QtQuick
import QtQuick.Controls
import Kelmor

// A route page with unsent edits that asks with the leave dialog.
Rectangle {
    id: page
    objectName: "leaveDialogPage"
    color: KelmPalette.background

    property LeaveGuard leaveGuard: LeaveGuard {
        active: true
    }

    LeaveDialog {
        guard: page.leaveGuard
        title: "Закрыть анкету?"
        text: "Изменения на текущей странице ещё не отправлены в Moodle."
        leaveText: "Закрыть"
    }
}
