import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Помощь": what the application knows about its connections, read without a request,
// and the way to the support report.
TeacherPresentation {
    id: page
    objectName: "teacherDiagnosticsScreen"

    required property TeacherDiagnosticsController controller

    appearance: controller.appearance

    component StatusCard: TeacherCard {
        id: card
        property string title
        property string value
        property string detail
        Layout.fillWidth: true
        Text {
            Layout.fillWidth: true
            text: card.title
            font: TeacherTheme.fonts.titleMedium
            color: TeacherTheme.ink
            wrapMode: Text.Wrap
        }
        Text {
            objectName: card.objectName + "Value"
            Layout.fillWidth: true
            text: card.value
            font: TeacherTheme.fonts.bodyLarge
            color: TeacherTheme.ink
            wrapMode: Text.Wrap
        }
        Text {
            objectName: card.objectName + "Detail"
            Layout.fillWidth: true
            visible: text !== ""
            text: card.detail
            font: TeacherTheme.fonts.bodyMedium
            color: TeacherTheme.secondaryText
            wrapMode: Text.Wrap
        }
    }

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: "Помощь"
        onBack: page.StackView.view.backRequested()
        TeacherButton {
            objectName: "diagnosticsRefresh"
            kind: "text"
            iconName: "refresh"
            enabled: !page.controller.busy
            text: "Обновить сведения"
            onClicked: page.controller.refresh()
        }
    }

    Flickable {
        id: flick
        objectName: "diagnosticsList"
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
            width: Math.min(720, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceMedium

            Text {
                Layout.fillWidth: true
                text: "Если что-то не работает"
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: "Сведения о входе и отчёт об ошибке доступны без интернета."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            DemoBanner {
                objectName: "diagnosticsDemo"
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            TeacherButton {
                objectName: "diagnosticsReport"
                iconName: "document"
                text: "Посмотреть отчёт"
                onClicked: page.controller.openReport()
            }
            StatusCard {
                objectName: "diagnosticsUniversity"
                title: "Личный кабинет ЛАРИ"
                value: page.controller.universityValue
                detail: page.controller.universityDetail
            }
            StatusCard {
                objectName: "diagnosticsMoodle"
                title: "Электронные курсы"
                value: page.controller.moodleValue
                detail: page.controller.moodleDetail
            }
            TeacherButton {
                objectName: "diagnosticsConnect"
                visible: page.controller.connectShown
                enabled: !page.controller.busy
                kind: "outlined"
                iconName: "login"
                text: "Подключить электронные курсы"
                onClicked: page.controller.connectMoodle()
            }
            Text {
                objectName: "diagnosticsMessage"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.controller.message
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            StatusCard {
                objectName: "diagnosticsOffline"
                title: "Работа без интернета"
                value: page.controller.offlineValue
                detail: "Это сведения о сохранённом состоянии. Доступность сервера проверяется при загрузке расписания и курсов."
            }
            StatusCard {
                objectName: "diagnosticsStorage"
                visible: page.controller.storageWarning
                title: "Сохранение на компьютере"
                value: "Последнее сохранение не удалось. Проверьте свободное место; не удаляйте приложение с несохранёнными записями."
            }
            Text {
                Layout.fillWidth: true
                text: "Вы увидите весь текст до копирования. Отчёт не содержит паролей, токенов, имён студентов или содержимого работ."
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
        }
    }
}
