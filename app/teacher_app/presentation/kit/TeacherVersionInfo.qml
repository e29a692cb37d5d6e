import QtQuick
import Kelmor

// One centred line in small text: the version and the build, or why there is none.
Text {
    objectName: "teacherVersion"

    required property TeacherVersionController controller

    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.Wrap
    text: controller.text
    font: TeacherTheme.fonts.bodySmall
    color: TeacherTheme.secondaryText

    Component.onCompleted: controller.start()
}
