import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Память": the panel of what the account keeps here, and the two questions it asks
// before clearing the saved copies or removing the account's data. While an action runs
// the page cannot be left.
TeacherPresentation {
    id: page
    objectName: "teacherStorageScreen"

    required property TeacherStorageController controller
    readonly property bool canPop: !controller.busy

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: "Память"
        canGoBack: page.canPop
        onBack: page.StackView.view.backRequested()
    }

    Flickable {
        id: flick
        objectName: "teacherStorageList"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: panel.implicitHeight + 2 * KelmMetrics.spaceXLarge
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        TeacherStoragePanel {
            id: panel
            controller: page.controller
            x: Math.max(KelmMetrics.spaceXLarge, (flick.width - width) / 2)
            y: KelmMetrics.spaceXLarge
            width: Math.min(720, flick.width - 2 * KelmMetrics.spaceXLarge)
        }
    }

    Connections {
        target: page.controller
        function onClearConfirmationRequested() { clearDialog.open() }
        function onRemoveConfirmationRequested() {
            removeRecords.checked = false
            removeDialog.open()
        }
    }

    TeacherDialog {
        id: clearDialog
        objectName: "clearDialog"
        property bool confirmed: false
        title: "Очистить сохранённые копии?"
        onClosed: {
            page.controller.answer(confirmed)
            confirmed = false
        }
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceLarge
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: TeacherTheme.dialogWidth
                text: "Для повторной загрузки расписания, курсов и документов понадобится интернет. Черновики, журналы и записи, ожидающие отправки, останутся."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: KelmMetrics.spaceSmall
                TeacherButton {
                    objectName: "clearCancel"
                    focus: true
                    kind: "text"
                    text: "Отмена"
                    onClicked: clearDialog.close()
                }
                TeacherButton {
                    objectName: "teacher-confirm-clear"
                    text: "Очистить копии"
                    onClicked: {
                        clearDialog.confirmed = true
                        clearDialog.close()
                    }
                }
            }
        }
    }

    TeacherDialog {
        id: removeDialog
        objectName: "removeDialog"
        property bool confirmed: false
        title: "Удалить данные с компьютера?"
        onClosed: {
            page.controller.answer(confirmed)
            confirmed = false
        }
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceMedium
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: TeacherTheme.dialogWidth
                text: "Вход, документы и записи этого аккаунта будут удалены с компьютера. Данные на сервере останутся. Для следующего входа потребуется интернет."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "removeRecordsLine"
                Layout.fillWidth: true
                text: page.controller.recordsLine
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            TeacherSwitchRow {
                id: removeRecords
                objectName: "removeRecords"
                Layout.fillWidth: true
                focus: true
                title: "Удалить записи"
                subtitle: "Их нельзя вернуть"
                onClicked: checked = !checked
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: KelmMetrics.spaceSmall
                TeacherButton {
                    objectName: "removeCancel"
                    kind: "text"
                    text: "Отмена"
                    onClicked: removeDialog.close()
                }
                TeacherButton {
                    objectName: "teacher-confirm-remove"
                    enabled: removeRecords.checked
                    text: "Удалить"
                    onClicked: {
                        removeDialog.confirmed = true
                        removeDialog.close()
                    }
                }
            }
        }
    }
}
