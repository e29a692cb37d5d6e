import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The text-size sheet: the large-text switch, a note and "Готово".
TeacherSheet {
    id: sheet
    objectName: "teacherTextSheet"

    required property TeacherAppearance appearance
    property SnackBars snackBars: null

    onOpened: preference.forceActiveFocus()

    contentItem: Flickable {
        id: sheetFlick
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        interactive: contentHeight > height

        ColumnLayout {
            id: column
            width: sheetFlick.width
            spacing: KelmMetrics.spaceMedium
            Text {
                Layout.fillWidth: true
                text: "Размер текста"
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
            }
            TeacherTextPreference {
                id: preference
                Layout.fillWidth: true
                appearance: sheet.appearance
                snackBars: sheet.snackBars
            }
            Text {
                Layout.fillWidth: true
                text: "Настройки размера текста в системе тоже учитываются."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            TeacherButton {
                objectName: "teacherTextDone"
                Layout.fillWidth: true
                text: "Готово"
                onClicked: sheet.close()
            }
        }
    }
}
