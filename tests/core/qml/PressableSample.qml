import QtQuick
import QtQuick.Controls
import Kelmor

// A tool button alone on a plain page, away from the window's corner.
KelmThemeScope {
    id: page

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }
    KelmToolButton {
        objectName: "toolButton"
        x: 200
        y: 120
        text: "⟳"
        hoverEnabled: true
    }
}
