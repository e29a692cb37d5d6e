import QtQuick
import QtQuick.Controls
import Kelmor

// A text button at the top-left corner of a plain page, where a back button stands.
KelmThemeScope {
    id: page

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }
    KelmButton {
        objectName: "textButton"
        x: 8
        y: 40
        kind: "text"
        text: "Назад"
    }
}
