import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Настройки": reminders, reading comfort, advanced tools, the storage and the
// diagnostics, the account with its profiles, the connections (advanced tools), the
// version and "Закрыть кабинет".
ColumnLayout {
    id: section
    objectName: "settingsSection"

    required property TeacherWorkspaceController controller
    readonly property bool advanced: controller.appearance.advancedTools

    spacing: TeacherTheme.cardGap

    Connections {
        target: section.controller.appearance
        function onAdvancedToolsNotKept() {
            if (section.visible)
                section.controller.snackBars.post("Режим изменён, но сохранить настройку не удалось.")
        }
    }

    TeacherOfflineBanner {
        Layout.fillWidth: true
        controller: section.controller.banner
    }
    Text {
        Layout.fillWidth: true
        text: "Настройки"
        font: TeacherTheme.fonts.headlineMedium
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    TeacherSwitchRow {
        objectName: "remindersSwitch"
        Layout.fillWidth: true
        enabled: section.controller.reminderSwitchEnabled
        title: "Напоминания о парах"
        subtitle: section.controller.reminderSubtitle
        checked: section.controller.remindersEnabled
        onClicked: section.controller.configureReminders(!section.controller.remindersEnabled)
    }
    TeacherSectionTitle {
        Layout.fillWidth: true
        text: "Удобство чтения"
    }
    TeacherCard {
        Layout.fillWidth: true
        TeacherTextPreference {
            Layout.fillWidth: true
            appearance: section.controller.appearance
            snackBars: section.controller.snackBars
        }
    }
    Text {
        Layout.fillWidth: true
        text: "Системный размер шрифта также учитывается. Масштаб не ограничивается приложением."
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    TeacherSwitchRow {
        objectName: "teacher-advanced-tools"
        Layout.fillWidth: true
        title: "Дополнительные инструменты"
        subtitle: "Экспорт, подробные фильтры и ручная синхронизация. Обычно не нужны."
        checked: section.advanced
        onClicked: section.controller.chooseAdvancedTools(!section.advanced)
    }
    TeacherNavigationRow {
        objectName: "storageRow"
        Layout.fillWidth: true
        visible: section.controller.offline
        iconName: "storage"
        title: "Данные на компьютере"
        subtitle: "Сохранённые копии и свободное место"
        onClicked: section.controller.openStorage()
    }
    TeacherNavigationRow {
        objectName: "diagnosticsRow"
        Layout.fillWidth: true
        iconName: "help"
        title: "Помощь и диагностика"
        subtitle: "Состояние подключений и отчёт об ошибке"
        onClicked: section.controller.openDiagnostics()
    }
    TeacherSectionTitle {
        Layout.fillWidth: true
        text: "Учётная запись"
    }
    TeacherCard {
        Layout.fillWidth: true
        Text {
            objectName: "accountName"
            Layout.fillWidth: true
            text: section.controller.displayName
            font: TeacherTheme.fonts.titleMedium
            color: TeacherTheme.ink
            wrapMode: Text.Wrap
        }
        Text {
            objectName: "accountLine"
            Layout.fillWidth: true
            text: section.controller.accountLine
            font: TeacherTheme.fonts.bodyMedium
            color: TeacherTheme.secondaryText
            wrapMode: Text.Wrap
        }
        Text {
            Layout.fillWidth: true
            Layout.topMargin: KelmMetrics.spaceMedium
            visible: profiles.visible
            text: "Профиль сотрудника"
            font: TeacherTheme.fonts.labelLarge
            color: TeacherTheme.ink
        }
        TeacherComboBox {
            id: profiles
            objectName: "profileChoice"
            Layout.fillWidth: true
            visible: section.controller.profileLabels.length > 1
            model: section.controller.profileLabels
            currentIndex: section.controller.profileIndex
            Accessible.name: "Профиль сотрудника"
            onActivated: index => section.controller.chooseProfile(index)
        }
    }
    TeacherButton {
        objectName: "renewMoodle"
        visible: section.controller.canConnectMoodle && section.controller.moodleConnected
        kind: "outlined"
        iconName: "sync"
        text: "Обновить вход в электронные курсы"
        onClicked: section.controller.connectMoodle()
    }
    TeacherCard {
        objectName: "capabilities"
        Layout.fillWidth: true
        visible: section.advanced
        ItemDelegate {
            id: expander
            objectName: "capabilitiesToggle"
            property bool expanded: false
            Layout.fillWidth: true
            focusPolicy: Qt.StrongFocus
            padding: KelmMetrics.spaceSmall
            Accessible.role: Accessible.Button
            Accessible.name: "Подключения и доступ"
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: expanded = !expanded
            background: Rectangle {
                radius: TeacherTheme.fieldRadius
                color: expander.hovered ? TeacherTheme.background : "transparent"
                KelmFocusRing {
                    shown: expander.visualFocus
                    radius: TeacherTheme.fieldRadius
                    ringColor: TeacherTheme.focusRing
                }
            }
            contentItem: RowLayout {
                spacing: KelmMetrics.spaceMedium
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceHairline
                    Text {
                        Layout.fillWidth: true
                        text: "Подключения и доступ"
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: "ЛАРИ и Moodle"
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.secondaryText
                    }
                }
                TeacherIcon {
                    name: "expand"
                    rotation: expander.expanded ? 180 : 0
                }
            }
        }
        Repeater {
            model: expander.expanded ? section.controller.capabilities : []
            delegate: RowLayout {
                id: capabilityRow
                required property var modelData
                required property int index
                objectName: "capability" + index
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceMedium
                TeacherIcon {
                    name: capabilityRow.modelData.supported ? "tickCircle" : "brokenLink"
                    color: capabilityRow.modelData.supported ? TeacherTheme.primary : TeacherTheme.secondaryText
                }
                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceHairline
                    Text {
                        Layout.fillWidth: true
                        text: capabilityRow.modelData.label
                        font: TeacherTheme.fonts.titleSmall
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "capabilitySubtitle"
                        Layout.fillWidth: true
                        text: capabilityRow.modelData.subtitle
                        font: TeacherTheme.fonts.bodySmall
                        color: TeacherTheme.secondaryText
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
        Text {
            Layout.fillWidth: true
            visible: expander.expanded && text !== ""
            text: section.controller.moodleNotice
            font: TeacherTheme.fonts.bodyMedium
            color: TeacherTheme.ink
            wrapMode: Text.Wrap
        }
    }
    TeacherButton {
        objectName: "reloadData"
        visible: section.advanced
        kind: "outlined"
        iconName: "sync"
        text: "Обновить данные"
        onClicked: section.controller.reload()
    }
    TeacherVersionInfo {
        Layout.fillWidth: true
        controller: section.controller.version
    }
    TeacherButton {
        objectName: "closeWorkspace"
        kind: "text"
        iconName: "logout"
        text: "Закрыть кабинет"
        onClicked: section.controller.close()
    }
}
