import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A heading of the course picker's lists.
Label {
    Layout.fillWidth: true
    Layout.topMargin: KelmMetrics.spaceSmall
    Layout.leftMargin: KelmMetrics.spaceXLarge
    Layout.rightMargin: KelmMetrics.spaceXLarge
    color: KelmPalette.muted
    font.family: KelmTheme.fontFamily
    font.pixelSize: KelmMetrics.fontLabel
    font.weight: 800
    font.capitalization: Font.AllUppercase
}
