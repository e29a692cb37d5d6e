import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One line of the profile's details: a sign in the brand colour, the label small and
// muted above its value.
RowLayout {
    id: row

    property string glyph
    property string label
    property string value

    Layout.fillWidth: true
    spacing: KelmMetrics.spaceMedium

    Label {
        Layout.preferredWidth: KelmMetrics.iconSize
        Layout.alignment: Qt.AlignTop
        horizontalAlignment: Text.AlignHCenter
        text: row.glyph
        color: KelmPalette.blue
        font.pixelSize: KelmMetrics.fontTitle
        font.weight: 700
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: KelmMetrics.spaceHairline
        Label {
            text: row.label
            color: KelmPalette.muted
            font.pixelSize: KelmMetrics.fontLabel
            font.weight: 500
        }
        Label {
            objectName: "detailValue"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            text: row.value
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontBodyLarge
        }
    }
}
