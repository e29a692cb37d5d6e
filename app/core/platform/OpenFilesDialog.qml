import QtQuick
import QtQuick.Dialogs

// The open dialog behind QmlOpenFilesDialog: it only asks for files; C++ sets the title,
// the folder, the file types and whether several may be taken, and reads the answer.
FileDialog {
    objectName: "openFilesDialog"
    property bool several: false
    fileMode: several ? FileDialog.OpenFiles : FileDialog.OpenFile
}
