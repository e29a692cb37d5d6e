import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A full-width drop-down with its label above: `model` a list of texts or of maps read
// through `textRole`; `activated(index)` when the user picks an item. Space or the arrows
// open and move it; a ring shows while it has the keyboard.
ColumnLayout {
    id: dropDown

    property string label
    property alias model: box.model
    property alias textRole: box.textRole
    property alias currentIndex: box.currentIndex
    property alias box: box

    signal activated(int index)

    spacing: KelmMetrics.spaceTiny

    Text {
        Layout.fillWidth: true
        text: dropDown.label
        font: TeacherTheme.fonts.labelLarge
        color: TeacherTheme.secondaryText
    }
    ComboBox {
        id: box
        objectName: dropDown.objectName + "Box"
        Layout.fillWidth: true
        implicitHeight: TeacherTheme.buttonHeight
        focusPolicy: Qt.StrongFocus
        font: TeacherTheme.fonts.bodyLarge
        Accessible.name: dropDown.label
        onActivated: index => dropDown.activated(index)

        background: Rectangle {
            radius: TeacherTheme.fieldRadius
            color: box.hovered ? TeacherTheme.background : TeacherTheme.surface
            border.width: 1
            border.color: TeacherTheme.fieldBorder
            KelmFocusRing {
                shown: box.visualFocus
                radius: TeacherTheme.fieldRadius
                ringColor: TeacherTheme.focusRing
            }
        }
    }
}
