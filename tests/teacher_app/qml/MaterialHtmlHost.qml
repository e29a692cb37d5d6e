import QtQuick
import QtQuick.Controls
import Kelmor

// The course HTML view alone in a scrolling teacher page, with a link handler that keeps
// the last link it was given.
KelmThemeScope {
    id: host

    required property TeacherAppearance appearance
    required property string html
    property string lastLink

    TeacherPresentation {
        anchors.fill: parent
        appearance: host.appearance

        Flickable {
            id: flick
            anchors.fill: parent
            contentHeight: view.height + 2 * KelmMetrics.spaceXLarge
            clip: true
            boundsBehavior: Flickable.StopAtBounds

            TeacherMaterialHtml {
                id: view
                objectName: "materialHtml"
                x: KelmMetrics.spaceXLarge
                y: KelmMetrics.spaceXLarge
                width: flick.width - 2 * KelmMetrics.spaceXLarge
                html: host.html
                linkHandler: link => host.lastLink = link
            }
        }
    }
}
