import QtQuick
import QtQuick.Controls
import Kelmor

// Two themed buttons that count their presses: a plain one, and one that answers Enter
// itself as some pages' buttons do.
KelmThemeScope {
    id: page
    property int plainPresses: 0
    property int ownPresses: 0

    Column {
        x: 16; y: 16
        spacing: 8
        KelmButton {
            objectName: "plainButton"
            text: "Сохранить"
            onClicked: page.plainPresses++
        }
        KelmButton {
            objectName: "ownEnterButton"
            text: "Начать"
            Keys.onReturnPressed: clicked()
            onClicked: page.ownPresses++
        }
    }
}
