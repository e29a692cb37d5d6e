import QtQuick
import QtQuick.Controls
import Kelmor

// A tool button, a check box and a radio button of the theme on a plain page, away from
// the window's corner.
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
    KelmCheckBox {
        objectName: "checkBox"
        x: 200
        y: 190
        text: "Отметка"
        hoverEnabled: true
    }
    KelmRadioButton {
        objectName: "radioButton"
        x: 200
        y: 250
        text: "Вариант"
        hoverEnabled: true
    }
}
