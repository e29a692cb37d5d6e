import QtQuick
import QtQuick.Dialogs

// The save dialog behind QmlSavePathDialog: it only asks for a path; C++ sets the title,
// the folder, the proposed name and the file type, and reads the answer. Its buttons are
// named here: Qt Quick's own dialog (where the desktop offers none) would say "Открыть".
FileDialog {
    objectName: "savePathDialog"
    fileMode: FileDialog.SaveFile
    acceptLabel: "Сохранить"
    rejectLabel: "Отмена"
}
