import QtQuick

// The way from a lesson to its e-learning course. Draws nothing while it has no course
// for the subject; `closeSheet` runs before it opens a course or the course picker.
Item {
    property string subject
    property var closeSheet: null
    visible: false
    implicitWidth: 0
    implicitHeight: 0
}
