import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Офлайн и синхронизация": the state, the forced offline mode and the manual sync with
// the advanced tools, and every queued change with its conflict to settle.
TeacherPresentation {
    id: page
    objectName: "teacherOfflineScreen"

    required property TeacherOfflineController controller
    property string title: "Офлайн и синхронизация"

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()
    }

    Flickable {
        id: flick
        objectName: "teacherOfflineList"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceXLarge
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(KelmMetrics.spaceXLarge, (flick.width - width) / 2)
            y: KelmMetrics.spaceXLarge
            width: Math.min(TeacherTheme.contentMaxWidth, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceMedium

            Text {
                objectName: "offlineHeading"
                Layout.fillWidth: true
                text: page.controller.heading
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: "Расписание, загруженные списки Moodle и журналы доступны без интернета. Небольшие документы сохраняются автоматически, крупные можно скачать в материалах курса. Онлайн-тесты, отправка оценок и ответы сервера требуют связи."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "offlineLoginText"
                Layout.fillWidth: true
                visible: page.controller.needsLogin
                text: "Для синхронизации вернитесь на экран входа и войдите в тот же аккаунт с интернетом. Локальные отметки сохранятся. Пароль не хранится. Токены входа защищены хранилищем устройства."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            TeacherSwitchRow {
                objectName: "offlineSwitch"
                Layout.fillWidth: true
                visible: page.controller.advancedTools
                enabled: !page.controller.syncing && !page.controller.needsLogin
                title: "Работать без запросов к сети"
                subtitle: "Удобно при глушилках, слабом соединении или недоступном VPN"
                checked: page.controller.forcedOffline
                onClicked: page.controller.setForcedOffline(!page.controller.forcedOffline)
            }
            TeacherButton {
                objectName: "offlineSync"
                Layout.fillWidth: true
                visible: page.controller.advancedTools
                enabled: !page.controller.syncing && !page.controller.needsLogin
                iconName: "sync"
                text: page.controller.syncing ? "Синхронизируем…" : "Проверить связь и отправить отметки"
                onClicked: page.controller.sync()
            }
            ProgressBar {
                objectName: "offlineProgress"
                Layout.fillWidth: true
                visible: page.controller.syncing
                indeterminate: visible
            }
            Text {
                Layout.fillWidth: true
                text: "Приложение само повторяет отправку, пока кабинет открыт. Менять настройки сети не нужно."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "offlineMessage"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.controller.message
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.primary
                wrapMode: Text.Wrap
            }
            TeacherButton {
                objectName: "offlineStorage"
                kind: "outlined"
                iconName: "storage"
                text: "Данные на компьютере"
                onClicked: page.controller.openStorage()
            }
            Text {
                objectName: "offlinePending"
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceSmall
                text: "Ожидают подтверждения: " + page.controller.pendingCount
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
            }
            Text {
                objectName: "offlineEmpty"
                Layout.fillWidth: true
                visible: page.controller.pendingCount === 0
                text: "Все локальные изменения этой очереди отправлены. Новые данные курсов обновляются при открытии."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Repeater {
                model: page.controller.items
                delegate: TeacherCard {
                    id: card
                    required property var modelData
                    required property int index
                    objectName: "offlineItem" + index
                    Layout.fillWidth: true
                    Layout.bottomMargin: TeacherTheme.cardGap - column.spacing

                    Text {
                        Layout.fillWidth: true
                        text: card.modelData.title
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: card.modelData.description
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: card.modelData.note
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.secondaryText
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: card.modelData.error
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.primary
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        visible: text !== ""
                        text: card.modelData.conflict
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Flow {
                        Layout.fillWidth: true
                        visible: card.modelData.conflict !== ""
                        spacing: KelmMetrics.spaceSmall
                        TeacherButton {
                            objectName: "keepServer" + card.index
                            kind: "outlined"
                            enabled: !page.controller.syncing
                            text: "Оставить серверную"
                            onClicked: page.controller.resolve(card.modelData.key, false)
                        }
                        TeacherButton {
                            objectName: "keepMine" + card.index
                            enabled: !page.controller.syncing
                            text: "Подготовить мою к отправке"
                            onClicked: page.controller.resolve(card.modelData.key, true)
                        }
                    }
                }
            }
        }
    }
}
