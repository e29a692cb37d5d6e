import QtQuick
import QtQuick.Controls
import Kelmor

// The tooltip of a teacher control, declared inside the control; `shown` says when the
// control asks for it (hovered, or holding the keyboard). Each control has its own, drawn
// above the sheets and dialogs and their dims, so a control on a sheet shows its tip over
// the dim. (The one tip Qt shares between controls stays where it was first laid on the
// popup layer, below any dim that came later.)
ToolTip {
    objectName: "teacherToolTip"

    property bool shown: false

    visible: shown && text !== ""
    // Above every sheet and dialog and its dim, which keep the default 0.
    z: 1
}
