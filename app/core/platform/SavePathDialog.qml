import QtQuick
import QtQuick.Dialogs

// The save dialog behind QmlSavePathDialog: it only asks for a path; C++ sets the title,
// the folder, the proposed name and the file type, and reads the answer.
FileDialog {
    objectName: "savePathDialog"
    fileMode: FileDialog.SaveFile
}
