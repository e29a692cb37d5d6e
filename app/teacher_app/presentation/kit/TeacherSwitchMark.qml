import QtQuick
import Kelmor

// The drawn switch of a teacher switch row (the row takes the keyboard and the click):
// a navy track with a white thumb when on, a light track when off.
Rectangle {
    property bool checked: false

    implicitWidth: KelmMetrics.controlHeight + KelmMetrics.spaceTiny
    implicitHeight: KelmMetrics.iconSize + KelmMetrics.spaceSmall
    radius: height / 2
    color: checked ? TeacherTheme.primary : TeacherTheme.outlineLight
    opacity: enabled ? 1 : 0.5

    Rectangle {
        width: parent.height - KelmMetrics.spaceSmall
        height: width
        radius: width / 2
        y: KelmMetrics.spaceTiny
        x: parent.checked ? parent.width - width - KelmMetrics.spaceTiny : KelmMetrics.spaceTiny
        color: TeacherTheme.surface
        border.width: parent.checked ? 0 : 1
        border.color: TeacherTheme.outline
    }
}
