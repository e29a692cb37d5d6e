import QtQuick
import QtQuick.Controls
import Kelmor

// A route page whose popups of either theme stand for the screens' menus, sheets and
// dialogs whose choice opens the next page; the button opens them.
Rectangle {
    id: page
    objectName: "popupOpenerPage"
    color: KelmPalette.background

    KelmButton {
        objectName: "popupOpener"
        anchors.centerIn: parent
        text: "Ещё"
    }

    KelmMenu {
        objectName: "openerMenu"
        KelmMenuItem { text: "Раздел" }
    }
    KelmSheet {
        objectName: "openerSheet"
        parent: Overlay.overlay
        focus: true
        contentItem: KelmButton { objectName: "sheetChoice"; text: "Раздел"; kind: "text" }
    }
    KelmDialog {
        objectName: "openerDialog"
        parent: Overlay.overlay
        focus: true
        width: 320
        title: "Раздел"
        contentItem: KelmButton { objectName: "dialogChoice"; text: "Открыть" }
    }
    TeacherSheet {
        objectName: "openerTeacherSheet"
        parent: Overlay.overlay
        contentItem: TeacherButton { objectName: "teacherSheetChoice"; text: "Раздел" }
    }
    TeacherDialog {
        objectName: "openerTeacherDialog"
        parent: Overlay.overlay
        focus: true
        width: 320
        title: "Раздел"
        contentItem: TeacherButton { objectName: "teacherDialogChoice"; text: "Открыть" }
    }
}
