import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The line of an empty section: an information icon and the text in italics, faded.
Item {
    id: placeholder

    property string text

    x: KelmMetrics.spaceLarge + KelmMetrics.spaceTiny
    width: parent ? parent.width - 2 * x : implicitWidth
    implicitHeight: row.implicitHeight + 2 * KelmMetrics.spaceSmall
    opacity: 0.7

    RowLayout {
        id: row
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        spacing: KelmMetrics.spaceSmall

        RecordIcon {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: KelmMetrics.smallIconSize
            Layout.preferredHeight: KelmMetrics.smallIconSize
            name: "info_outline"
            color: KelmPalette.ink
        }
        Label {
            objectName: "placeholderText"
            Layout.fillWidth: true
            text: placeholder.text
            color: KelmPalette.ink
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontBody
            font.italic: true
            wrapMode: Text.Wrap
        }
    }
}
