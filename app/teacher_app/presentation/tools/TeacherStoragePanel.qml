import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The numbers of what the account keeps here and the two actions: clearing the saved
// copies and removing the account's data.
ColumnLayout {
    id: panel
    objectName: "teacherStoragePanel"

    required property TeacherStorageController controller

    spacing: KelmMetrics.spaceMedium

    Text {
        Layout.fillWidth: true
        text: "Данные на компьютере"
        font: TeacherTheme.fonts.headlineSmall
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        text: "Приложение сохраняет данные автоматически. Здесь можно освободить место или удалить локальные данные аккаунта."
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    TeacherCard {
        objectName: "storageCopies"
        Layout.fillWidth: true
        visible: panel.controller.hasSummary
        Text {
            Layout.fillWidth: true
            text: "Сохранённые копии"
            font: TeacherTheme.fonts.titleMedium
            color: TeacherTheme.ink
            wrapMode: Text.Wrap
        }
        Repeater {
            model: [panel.controller.cacheLine, panel.controller.documentsLine, panel.controller.filesLine]
            delegate: Text {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
        }
        TeacherButton {
            objectName: "teacher-clear-cache"
            kind: "outlined"
            iconName: "storage"
            enabled: !panel.controller.busy && !panel.controller.dialogOpen
            text: "Очистить копии"
            onClicked: panel.controller.clear()
        }
        Text {
            Layout.fillWidth: true
            text: "Данные, необходимые для ещё не отправленных записей, сохраняются."
            font: TeacherTheme.fonts.bodySmall
            color: TeacherTheme.secondaryText
            wrapMode: Text.Wrap
        }
    }
    TeacherCard {
        objectName: "storageRecords"
        Layout.fillWidth: true
        visible: panel.controller.hasSummary
        Text {
            Layout.fillWidth: true
            text: "Ваши записи"
            font: TeacherTheme.fonts.titleMedium
            color: TeacherTheme.ink
            wrapMode: Text.Wrap
        }
        Repeater {
            model: [panel.controller.draftsLine, panel.controller.queuedLine, panel.controller.journalsLine]
            delegate: Text {
                required property string modelData
                Layout.fillWidth: true
                text: modelData
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
        }
        Text {
            Layout.fillWidth: true
            text: "Эти записи не удаляются при обычной очистке копий."
            font: TeacherTheme.fonts.bodySmall
            color: TeacherTheme.secondaryText
            wrapMode: Text.Wrap
        }
    }
    ProgressBar {
        objectName: "storageLoading"
        Layout.fillWidth: true
        visible: !panel.controller.hasSummary && panel.controller.error === "" && !panel.controller.busy
        indeterminate: visible
    }
    ColumnLayout {
        objectName: "storageBusy"
        Layout.fillWidth: true
        visible: panel.controller.busy
        spacing: KelmMetrics.spaceSmall
        ProgressBar {
            Layout.fillWidth: true
            indeterminate: parent.visible
        }
        Text {
            Layout.fillWidth: true
            text: "Обрабатываем данные…"
            font: TeacherTheme.fonts.bodyMedium
            color: TeacherTheme.ink
            wrapMode: Text.Wrap
        }
    }
    Text {
        objectName: "storageInfo"
        Layout.fillWidth: true
        visible: text !== ""
        text: panel.controller.info
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    Text {
        objectName: "storageError"
        Layout.fillWidth: true
        visible: text !== ""
        text: panel.controller.error
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.error
        wrapMode: Text.Wrap
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
    TeacherButton {
        objectName: "storageRetry"
        visible: panel.controller.error !== "" && !panel.controller.hasSummary
        enabled: !panel.controller.busy
        kind: "outlined"
        iconName: "refresh"
        text: "Повторить"
        onClicked: panel.controller.refresh()
    }
    TeacherButton {
        objectName: "teacher-remove-account"
        Layout.topMargin: KelmMetrics.spaceSmall
        kind: "outlined"
        iconName: "logout"
        enabled: panel.controller.canAct
        text: "Удалить данные аккаунта"
        onClicked: panel.controller.remove()
    }
}
