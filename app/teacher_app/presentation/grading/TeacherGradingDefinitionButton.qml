import QtQuick
import QtQuick.Controls
import Kelmor

// "Критерии оценивания": placed by the submissions list and the submission detail; absent
// unless the site offers the criteria, and idle while its screen is open.
TeacherButton {
    id: button
    objectName: "open-grading-definition"

    required property TeacherGradingDefinitionButtonState control

    visible: control.shown
    enabled: !control.opening
    kind: "outlined"
    iconName: "rule"
    text: "Критерии оценивания"
    onClicked: control.press()
}
