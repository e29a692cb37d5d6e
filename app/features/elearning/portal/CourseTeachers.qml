import QtQuick
import Kelmor

// The teachers of a course under its title, as chips that wrap. `teachers` is the
// course's [{key, name, userId}] (courseTeacherChips); empty, it takes no space.
Item {
    id: teachers
    objectName: "courseTeachers"

    property var teachers: []
    property EosBridgeModel bridge: null

    implicitWidth: chips.implicitWidth
    implicitHeight: teachers.teachers.length > 0 ? chips.implicitHeight : 0

    Flow {
        id: chips
        width: teachers.width
        spacing: KelmMetrics.spaceSmallPlus

        Repeater {
            model: teachers.teachers
            delegate: TeacherChip {
                required property var modelData
                objectName: modelData.key
                name: modelData.name
                userId: modelData.userId || 0
                bridge: teachers.bridge
            }
        }
    }
}
