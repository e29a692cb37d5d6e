import QtQuick
import Kelmor

// What the shell shows for a section id that has no screen.
Item {
    id: page
    objectName: "sectionNotFound"

    property string sectionId

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Text {
        objectName: "sectionNotFoundText"
        anchors.centerIn: parent
        text: "Экран " + page.sectionId + " не найден"
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontBodyLarge
        color: KelmPalette.ink
    }
}
