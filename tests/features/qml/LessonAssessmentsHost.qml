import QtQuick
import QtQuick.Controls
import Kelmor

// A lesson sheet's place for the assessment block, under the student theme.
KelmThemeScope {
    id: host

    required property LessonAssessmentDetailsController controller

    KelmCard {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.topMargin: 16
        contentPadding: 16

        LessonAssessmentDetails {
            anchors.left: parent.left
            anchors.right: parent.right
            controller: host.controller
        }
    }
}
