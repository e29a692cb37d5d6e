import QtQuick
import QtQuick.Controls
import Kelmor

// Buttons with the tip that shows on hover and keyboard focus: one that stays, one the page
// hides and one the page takes away.
KelmThemeScope {
    id: page
    property bool shown: true
    property bool made: true

    Column {
        x: 16; y: 16
        spacing: 8
        KelmButton {
            objectName: "stayingButton"
            text: "Первая"
            ToolTip.text: "Подсказка первой"
            ToolTip.visible: hovered || visualFocus
        }
        KelmButton {
            objectName: "hiddenButton"
            visible: page.shown
            text: "Вторая"
            ToolTip.text: "Подсказка второй"
            ToolTip.visible: hovered || visualFocus
        }
        Loader {
            active: page.made
            sourceComponent: KelmButton {
                objectName: "madeButton"
                text: "Третья"
                ToolTip.text: "Подсказка третьей"
                ToolTip.visible: hovered || visualFocus
            }
        }
    }
}
