import QtQuick
import Kelmor

// The brand mark of the teacher app bars: a navy tile with a white school icon, then "ЛАРИ".
Row {
    spacing: KelmMetrics.spaceMedium
    Rectangle {
        width: TeacherTheme.tileSize
        height: TeacherTheme.tileSize
        radius: TeacherTheme.tileRadius
        color: TeacherTheme.navy
        TeacherIcon {
            anchors.centerIn: parent
            name: "school"
            color: TeacherTheme.surface
        }
    }
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: "ЛАРИ"
        font: TeacherTheme.fonts.titleLarge
        color: TeacherTheme.ink
    }
}
