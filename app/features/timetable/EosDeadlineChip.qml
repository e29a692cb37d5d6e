import QtQuick

// The nearest e-learning deadline of a subject. Draws nothing while the e-learning
// deadlines are not connected to the timetable.
Item {
    property string subject
    visible: false
    implicitWidth: 0
    implicitHeight: 0
}
