import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A large sign and a line of text in the middle of an empty list.
ColumnLayout {
    id: note

    property string glyph
    property string text

    anchors.centerIn: parent
    width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
    spacing: KelmMetrics.spaceMedium

    Label {
        Layout.alignment: Qt.AlignHCenter
        visible: note.glyph !== ""
        text: note.glyph
        color: KelmPalette.muted
        font.pixelSize: KelmMetrics.fontDisplay * 2 // the empty list's sign
    }
    Label {
        objectName: "noteText"
        Layout.fillWidth: true
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: note.text
        color: KelmPalette.muted
        font: KelmTheme.fonts.bodyLarge
    }
}
