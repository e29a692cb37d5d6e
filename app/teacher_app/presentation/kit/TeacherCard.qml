import QtQuick
import QtQuick.Layouts
import Kelmor

// A card of the teacher side: white, a 1-pixel light outline, corner radius 18, its
// content in a column with `padding` around; 12 below it is the list's business
// (TeacherTheme.cardGap).
Rectangle {
    id: card

    default property alias content: column.data
    property real padding: KelmMetrics.spaceXLarge
    property alias spacing: column.spacing

    implicitWidth: column.implicitWidth + 2 * padding
    implicitHeight: column.implicitHeight + 2 * padding
    color: TeacherTheme.surface
    radius: TeacherTheme.cardRadius
    border.width: 1
    border.color: TeacherTheme.outlineLight

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: card.padding
        spacing: KelmMetrics.spaceSmall
    }
}
