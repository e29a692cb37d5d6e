import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Период сводки" for narrow screens with large text: two typed dates ("ДД.ММ.ГГГГ") in
// place of the month grid. `check(start, end)` answers the fields' and the range's messages
// and, when all is well, the dates; `chosen(first, last)` ("yyyy-MM-dd") closes it.
TeacherDialog {
    id: dialog
    objectName: "periodDialog"
    title: "Период сводки"

    property var check: (start, end) => ({})
    property string startError: ""
    property string endError: ""
    property string error: ""

    signal chosen(string first, string last)

    function display(text) { return text.split("-").reverse().join(".") }
    function openAt(first, last) {
        startField.text = display(first)
        endField.text = display(last)
        startError = ""; endError = ""; error = ""
        open()
        startField.forceActiveFocus()
    }
    function submit() {
        const answer = dialog.check(startField.text, endField.text)
        startError = answer.startError
        endError = answer.endError
        error = answer.error
        if (answer.first !== undefined) {
            close()
            chosen(answer.first, answer.last)
        }
    }
    function cleared() { startError = ""; endError = ""; error = "" }

    contentItem: Flickable {
        implicitWidth: form.implicitWidth
        implicitHeight: form.implicitHeight
        contentHeight: form.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: form
            width: parent.width
            spacing: KelmMetrics.spaceSmall
            Text {
                text: "Начало периода"
                font: TeacherTheme.fonts.labelLarge
                color: TeacherTheme.secondaryText
            }
            TextField {
                id: startField
                objectName: "periodStart"
                Layout.fillWidth: true
                Layout.preferredWidth: TeacherTheme.dialogWidth
                placeholderText: "ДД.ММ.ГГГГ"
                inputMethodHints: Qt.ImhDate
                Accessible.name: "Начало периода"
                onTextEdited: dialog.cleared()
                Keys.onReturnPressed: dialog.submit()
                Keys.onEnterPressed: dialog.submit()
            }
            Text {
                objectName: "periodStartError"
                Layout.fillWidth: true
                visible: text !== ""
                text: dialog.startError
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.error
                wrapMode: Text.Wrap
            }
            Text {
                text: "Конец периода"
                font: TeacherTheme.fonts.labelLarge
                color: TeacherTheme.secondaryText
            }
            TextField {
                id: endField
                objectName: "periodEnd"
                Layout.fillWidth: true
                placeholderText: "ДД.ММ.ГГГГ"
                inputMethodHints: Qt.ImhDate
                Accessible.name: "Конец периода"
                onTextEdited: dialog.cleared()
                Keys.onReturnPressed: dialog.submit()
                Keys.onEnterPressed: dialog.submit()
            }
            Text {
                objectName: "periodEndError"
                Layout.fillWidth: true
                visible: text !== ""
                text: dialog.endError
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.error
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "periodError"
                Layout.fillWidth: true
                visible: text !== ""
                text: dialog.error
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: KelmMetrics.spaceSmall
                TeacherButton {
                    objectName: "periodCancel"
                    kind: "text"
                    text: "Отмена"
                    onClicked: dialog.close()
                }
                TeacherButton {
                    objectName: "periodOk"
                    text: "Выбрать"
                    onClicked: dialog.submit()
                }
            }
        }
    }
}
