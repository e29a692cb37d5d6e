import QtQuick
import QtQuick.Layouts
import Kelmor

// A course of the workspace: opens the course, its star toggles the favourite once the
// profile's favourites are known.
TeacherCourseCard {
    id: card

    required property TeacherWorkspaceController controller
    required property var modelData

    objectName: "course" + modelData.id
    Layout.fillWidth: true
    course: modelData
    togglable: true
    favourite: controller.favourites.indexOf(modelData.id) >= 0
    starEnabled: controller.starsEnabled
    onOpened: controller.openCourse(modelData)
    onFavouriteToggled: controller.toggleFavourite(modelData.id)
}
