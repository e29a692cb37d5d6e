import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The sheet of one listed Moodle file: "Открыть" and "Скачать". The sheet closes first,
// then `chosen` asks the screen to fetch the file (saveCopy: into Downloads as well).
KelmSheet {
    id: sheet

    property string fileName
    property string fileUrl
    signal chosen(string name, string url, bool saveCopy)

    function show(name, url) {
        fileName = name
        fileUrl = url
        open()
    }

    objectName: "fileSheet"
    focus: true
    // Opened from the keyboard or not, the keyboard starts on "Открыть" and shows it.
    onOpened: openAction.forceActiveFocus(Qt.TabFocusReason)

    contentItem: ColumnLayout {
        spacing: KelmMetrics.spaceMedium
        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: KelmMetrics.sheetHandleWidth
            height: KelmMetrics.sheetHandleHeight
            radius: height / 2
            color: KelmPalette.outline
        }
        Label {
            objectName: "fileSheetTitle"
            Layout.fillWidth: true
            Layout.leftMargin: KelmMetrics.spaceXLarge
            Layout.rightMargin: KelmMetrics.spaceXLarge
            text: sheet.fileName
            color: KelmPalette.ink
            font: KelmTheme.fonts.titleMedium
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        MoodleSheetAction {
            id: openAction
            objectName: "openFileAction"
            glyph: "visibility"
            text: "Открыть"
            subtitle: "Просмотреть во внешнем приложении"
            onClicked: { sheet.close(); sheet.chosen(sheet.fileName, sheet.fileUrl, false) }
        }
        MoodleSheetAction {
            objectName: "saveFileAction"
            Layout.bottomMargin: KelmMetrics.spaceLarge
            glyph: "download"
            text: "Скачать"
            subtitle: "Сохранить в папку Downloads"
            onClicked: { sheet.close(); sheet.chosen(sheet.fileName, sheet.fileUrl, true) }
        }
    }
}
