import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Добавить специальность": a name of at most `maxLength` characters with its counter and
// one of the categories, "Другая" at first. "Сохранить" (or Enter in the name) closes it
// with what was typed and chosen, unchecked; "Отмена", Escape or a click outside close it
// with nothing. It opens empty with the keyboard in the name, and gives the keyboard back
// to whoever had it.
KelmDialog {
    id: dialog
    objectName: "careerAddDialog"

    property var categories: []
    property int maxLength: 200
    // The category "Другая", chosen when the dialog opens.
    property int initialCategory: 3
    // Closed with "Сохранить": the category (1 to 3) and the name as typed.
    signal submitted(int category, string name)

    title: "Добавить специальность"
    parent: Overlay.overlay
    // As wide as the window allows, up to the width of a readable dialog.
    width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 440, 440)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    focus: true

    property Item returnFocusTo: null

    onAboutToShow: {
        returnFocusTo = parent ? parent.Window.activeFocusItem : null
        nameField.text = ""
        categoryBox.currentIndex = initialCategory - 1
    }
    onOpened: nameField.forceActiveFocus(Qt.TabFocusReason)
    onClosed: {
        // The typed name goes with the dialog.
        nameField.text = ""
        if (returnFocusTo)
            returnFocusTo.forceActiveFocus(Qt.TabFocusReason)
        returnFocusTo = null
    }

    function save() {
        const name = nameField.text
        const category = categoryBox.currentIndex + 1
        close()
        submitted(category, name)
    }

    contentItem: ColumnLayout {
        spacing: KelmMetrics.spaceSmall

        KelmTextField {
            id: nameField
            objectName: "careerNameField"
            Layout.fillWidth: true
            Layout.preferredWidth: dialog.availableWidth
            label: "Название"
            maximumLength: dialog.maxLength
            Accessible.name: "Название"
            onAccepted: dialog.save()
        }
        Label {
            objectName: "careerNameCounter"
            Layout.alignment: Qt.AlignRight
            text: nameField.length + "/" + dialog.maxLength
            color: KelmPalette.muted
            font.pixelSize: KelmMetrics.fontLabel
        }
        Label {
            objectName: "careerCategoryLabel"
            Layout.topMargin: KelmMetrics.spaceSmall
            text: "Категория"
            color: KelmPalette.muted
            font.pixelSize: KelmMetrics.fontLabel
        }
        KelmComboBox {
            id: categoryBox
            objectName: "careerCategoryBox"
            Layout.fillWidth: true
            model: dialog.categories
            Accessible.name: "Категория"
            KelmFocusRing {
                shown: parent.visualFocus
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: KelmMetrics.spaceMedium
            spacing: KelmMetrics.spaceSmall
            KelmButton {
                objectName: "careerAddCancel"
                kind: "text"
                text: "Отмена"
                onClicked: dialog.close()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
            KelmButton {
                objectName: "careerAddSave"
                text: "Сохранить"
                onClicked: dialog.save()
                Keys.onReturnPressed: clicked()
                Keys.onEnterPressed: clicked()
            }
        }
    }
}
