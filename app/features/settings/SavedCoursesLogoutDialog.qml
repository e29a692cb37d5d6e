import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// Asks before the student signs out, which deletes the account's data from the device,
// saved courses included. It states what will go, counts the saved courses and offers
// to save them first. It only answers: decided() carries a CourseLogoutDecision, or
// null when the dialog was dismissed without one (callers treat that like "Отмена").
KelmDialog {
    id: dialog
    objectName: "savedCoursesLogoutDialog"

    // The number of the owner's saved courses; null when it could not be counted.
    property var savedCourseCount: null
    readonly property bool countKnown: savedCourseCount !== null && savedCourseCount !== undefined
    readonly property bool mentionsCourses: !countKnown || savedCourseCount > 0

    signal decided(var decision)

    property bool answered: false

    function answer(decision) {
        answered = true
        close()
        decided(decision)
    }

    title: "Выход из личного кабинета"
    width: Math.min(parent ? parent.width - 48 : 400, 520)
    height: Math.min(implicitHeight, parent ? parent.height - 48 : implicitHeight)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside

    onAboutToShow: answered = false
    onClosed: if (!answered) decided(null)

    contentItem: Flickable {
        implicitHeight: texts.implicitHeight
        contentHeight: texts.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: texts
            width: parent.width
            spacing: 0

            Label {
                objectName: "logoutDialogWarning"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyMedium
                text: "Данные аккаунта, офлайн-файлы и сохранённый вход будут удалены с устройства. Настройки приложения сохранятся."
            }
            Label {
                objectName: "logoutDialogCourses"
                visible: dialog.mentionsCourses
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceMedium
                wrapMode: Text.WordWrap
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyMedium
                text: dialog.countKnown
                      ? "Сохранённых курсов: " + dialog.savedCourseCount + ". Их материалы и внутренние архивы будут удалены."
                      : "Не удалось проверить количество сохранённых курсов."
            }
            Label {
                objectName: "logoutDialogArchives"
                visible: dialog.mentionsCourses
                Layout.fillWidth: true
                Layout.topMargin: KelmMetrics.spaceMedium
                wrapMode: Text.WordWrap
                color: KelmPalette.muted
                font: KelmTheme.fonts.bodyMedium
                text: "Архивы, сохранённые отдельно на устройство или отправленные в другие приложения, не удаляются."
            }
        }
    }

    footer: Flow {
        layoutDirection: Qt.RightToLeft
        padding: KelmMetrics.spaceLarge
        topPadding: KelmMetrics.spaceSmall
        spacing: KelmMetrics.spaceTiny

        // Right to left: the last action stands at the end.
        DialogAction {
            objectName: "logoutDialogLogout"
            text: "Выйти"
            tint: KelmTheme.current.scheme.error
            onClicked: dialog.answer(CourseLogoutDecision.Logout)
        }
        DialogAction {
            objectName: "logoutDialogBackup"
            visible: dialog.mentionsCourses
            text: "Сохранить курсы"
            iconName: "save"
            onClicked: dialog.answer(CourseLogoutDecision.Backup)
        }
        DialogAction {
            objectName: "logoutDialogCancel"
            text: "Отмена"
            onClicked: dialog.answer(CourseLogoutDecision.Cancel)
        }
    }

    component DialogAction: KelmButton {
        id: action
        property color tint: KelmPalette.blueText
        property string iconName: ""

        kind: "text"
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()

        contentItem: Row {
            spacing: KelmMetrics.spaceSmall
            SettingsIcon {
                visible: action.iconName !== ""
                anchors.verticalCenter: parent.verticalCenter
                width: 18
                height: 18
                name: action.iconName
                color: action.tint
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: action.text
                font: action.font
                color: action.tint
            }
        }
    }
}
