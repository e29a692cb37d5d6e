import QtQuick
import Kelmor

// The large-text switch row. When the choice could not be stored, a snack bar says so
// while the row is still shown.
TeacherSwitchRow {
    id: row
    objectName: "teacherLargeText"

    required property TeacherAppearance appearance
    property SnackBars snackBars: null

    title: "Крупный текст"
    subtitle: "Больше буквы и удобнее читать"
    checked: appearance.largeText
    onClicked: appearance.chooseLargeText(!appearance.largeText)

    Connections {
        target: row.appearance
        function onLargeTextNotKept() {
            if (row.visible && row.snackBars)
                row.snackBars.post("Размер изменён. Сохранить его после перезапуска не удалось.", SnackBars.Plain, 4000)
        }
    }
}
