import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kelmor

// A dialog of the teacher side: centred on the window's overlay in the teacher theme (it
// lies outside every scope, so it sets the theme itself), modal, closed by Escape, its
// title in title large and its content at most `contentWidth` wide.
Dialog {
    id: dialog

    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: parent
    width: Math.min(implicitWidth, (parent ? parent.width : implicitWidth) - 2 * KelmMetrics.spaceLarge)
    height: Math.min(implicitHeight, (parent ? parent.height : implicitHeight) - 2 * KelmMetrics.spaceLarge)
    padding: KelmMetrics.spaceXLarge
    topPadding: KelmMetrics.spaceSmall

    font.family: TeacherTheme.fontFamily
    font.pixelSize: TeacherTheme.fonts.bodyMedium.pixelSize
    Material.theme: Material.Light
    Material.primary: TeacherTheme.primary
    Material.accent: TeacherTheme.primary
    Material.background: TeacherTheme.surface
    Material.foreground: TeacherTheme.ink
    Overlay.modal: Rectangle {
        objectName: "teacherScrim"
        color: TeacherTheme.scrim
    }

    // The keyboard goes back to the control that opened the dialog when it closes.
    readonly property KelmFocusReturn focusReturn: KelmFocusReturn { popup: dialog }

    header: Text {
        objectName: "dialogTitle"
        text: dialog.title
        visible: text !== ""
        padding: KelmMetrics.spaceXLarge
        bottomPadding: KelmMetrics.spaceSmall
        font: TeacherTheme.fonts.titleLarge
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    background: Rectangle {
        color: TeacherTheme.surface
        radius: TeacherTheme.cardRadius
    }
}
