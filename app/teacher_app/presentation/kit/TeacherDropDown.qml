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
    TeacherComboBox {
        id: box
        objectName: dropDown.objectName + "Box"
        Layout.fillWidth: true
        Accessible.name: dropDown.label
        onActivated: index => dropDown.activated(index)
    }
}
