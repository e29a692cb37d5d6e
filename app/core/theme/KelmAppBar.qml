import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The top bar of a page: page colour, no shadow, the title at the start.
ToolBar {
    id: bar

    property string title
    default property alias actions: actionRow.data

    implicitHeight: 64
    leftPadding: KelmMetrics.spaceLarge
    rightPadding: KelmMetrics.spaceSmall

    background: Rectangle { color: KelmPalette.background }

    RowLayout {
        anchors.fill: parent
        Label {
            objectName: "appBarTitle"
            Layout.fillWidth: true
            text: bar.title
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontHeadline
            font.weight: 800
            elide: Text.ElideRight
        }
        Row {
            id: actionRow
            spacing: KelmMetrics.spaceTiny
        }
    }
}
