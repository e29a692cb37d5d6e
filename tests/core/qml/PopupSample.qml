import QtQuick
import QtQuick.Controls
import Kelmor

// The theme's popups over a page: a sheet, a dialog with stock buttons, a drop-down list
// and a button with a tool tip, each with a text that sets no font or colour of its own.
KelmThemeScope {
    id: page

    KelmButton {
        objectName: "tipButton"
        x: 16; y: 16
        text: "Кнопка"
        ToolTip.text: "Подсказка"
    }
    KelmComboBox {
        objectName: "sampleChoices"
        x: 16; y: 80
        model: ["Первый", "Второй", "Третий"]
    }

    KelmSheet {
        objectName: "sampleSheet"
        parent: Overlay.overlay
        height: 240
        contentItem: Column {
            spacing: 8
            Label { objectName: "sheetText"; x: 20; text: "Текст листа" }
            KelmButton { objectName: "sheetButton"; x: 20; text: "Кнопка"; kind: "text" }
        }
    }

    KelmDialog {
        objectName: "sampleDialog"
        parent: Overlay.overlay
        width: Math.min(page.width - 48, 400)
        title: "Заголовок"
        standardButtons: Dialog.Ok | Dialog.Cancel
        Label { objectName: "dialogText"; width: parent.width; wrapMode: Text.Wrap; text: "Текст диалога" }
    }
}
