import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A break of 50 minutes or more between two lessons: "Окно · 1 ч 40 мин".
RowLayout {
    property string text
    property bool compact: false
    spacing: compact ? 6 : 10
    Label { text: "☕"; color: KelmPalette.muted; font.pixelSize: compact ? 11 : 14 }
    Label {
        objectName: "gapText"
        text: "Окно · " + parent.text
        color: KelmPalette.muted
        font.pixelSize: compact ? 12 : 14
    }
    Rectangle { Layout.fillWidth: true; height: 1; color: KelmPalette.blueSoft }
}
