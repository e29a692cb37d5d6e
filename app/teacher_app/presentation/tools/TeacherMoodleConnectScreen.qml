import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Вход в Moodle": the ЭОС login and password, or the university website in a browser.
// While the account is being checked the page has no back control and stays.
TeacherPresentation {
    id: page
    objectName: "teacherMoodleConnectScreen"

    required property TeacherMoodleConnectController controller
    readonly property bool canPop: !controller.verifying

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: "Вход в Moodle"
        canGoBack: page.canPop
        onBack: page.StackView.view.backRequested()
    }

    Flickable {
        id: flick
        objectName: "moodleConnectList"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceHuge
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(KelmMetrics.spaceHuge, (flick.width - width) / 2)
            y: KelmMetrics.spaceHuge
            width: Math.min(640, flick.width - 2 * KelmMetrics.spaceHuge)
            spacing: KelmMetrics.spaceMedium

            Text {
                Layout.fillWidth: true
                text: "Подключить электронные курсы"
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: "Введите данные учётной записи ЭОС. Курсы откроются здесь и будут сохраняться для работы без сети."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            TextField {
                id: loginField
                objectName: "moodleLogin"
                Layout.fillWidth: true
                placeholderText: "Логин ЭОС"
                Accessible.name: "Логин ЭОС"
                enabled: !page.controller.busy
                font: TeacherTheme.fonts.bodyLarge
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                text: page.controller.login
                onTextEdited: page.controller.login = text
                onAccepted: passwordField.forceActiveFocus()
            }
            TextField {
                id: passwordField
                objectName: "moodlePassword"
                Layout.fillWidth: true
                placeholderText: "Пароль ЭОС"
                Accessible.name: "Пароль ЭОС"
                enabled: !page.controller.busy
                font: TeacherTheme.fonts.bodyLarge
                echoMode: TextInput.Password
                passwordCharacter: "•"
                inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                                  | Qt.ImhHiddenText
                text: page.controller.password
                onTextEdited: page.controller.password = text
                onAccepted: page.controller.passwordConnect()
            }
            TeacherButton {
                objectName: "moodlePasswordConnect"
                Layout.fillWidth: true
                enabled: !page.controller.busy
                text: "Подключить в приложении"
                onClicked: page.controller.passwordConnect()
            }
            TeacherNotice {
                objectName: "moodleNotice"
                Layout.fillWidth: true
                visible: page.controller.notice !== ""
                icon: "info"
                text: page.controller.notice
            }
            Text {
                objectName: "moodleError"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.controller.error
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            ColumnLayout {
                objectName: "moodleBusy"
                Layout.fillWidth: true
                visible: page.controller.busy
                spacing: KelmMetrics.spaceSmall
                ProgressBar {
                    Layout.fillWidth: true
                    indeterminate: parent.visible
                }
                Text {
                    objectName: "moodleBusyText"
                    Layout.fillWidth: true
                    text: page.controller.verifying ? "Проверяем аккаунт и доступ к Moodle…"
                                                    : "Завершите вход в браузере. После входа вернитесь в приложение."
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                TeacherButton {
                    objectName: "moodleCancel"
                    visible: !page.controller.verifying
                    kind: "outlined"
                    text: "Отменить вход"
                    onClicked: page.controller.cancel()
                }
            }
            // A collapsed row that opens the website way.
            ItemDelegate {
                id: otherWay
                objectName: "moodleOtherWay"
                Layout.fillWidth: true
                checkable: true
                focusPolicy: Qt.StrongFocus
                padding: KelmMetrics.spaceMedium
                leftPadding: TeacherTheme.listPaddingH
                rightPadding: TeacherTheme.listPaddingH
                Accessible.role: Accessible.Button
                Accessible.name: "Другой способ входа"
                Accessible.checked: checked
                Keys.onReturnPressed: toggle()
                Keys.onEnterPressed: toggle()
                background: Rectangle {
                    color: otherWay.hovered ? TeacherTheme.primaryContainer : TeacherTheme.surface
                    radius: TeacherTheme.fieldRadius
                    border.width: 1
                    border.color: TeacherTheme.outlineLight
                    KelmFocusRing {
                        shown: otherWay.visualFocus
                        radius: TeacherTheme.fieldRadius
                        ringColor: TeacherTheme.focusRing
                    }
                }
                contentItem: RowLayout {
                    spacing: KelmMetrics.spaceMedium
                    Text {
                        Layout.fillWidth: true
                        text: "Другой способ входа"
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    TeacherIcon {
                        name: "expand"
                        color: TeacherTheme.secondaryText
                        rotation: otherWay.checked ? 180 : 0
                    }
                }
            }
            ColumnLayout {
                objectName: "moodleWebsite"
                Layout.fillWidth: true
                visible: otherWay.checked
                spacing: KelmMetrics.spaceMedium
                TeacherIcon {
                    Layout.preferredWidth: 48
                    Layout.preferredHeight: 48
                    name: "school"
                    color: "#254F91"
                }
                Text {
                    Layout.fillWidth: true
                    text: "Если вуз требует вход через сайт"
                    font: TeacherTheme.fonts.headlineSmall
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: "Откроется официальный сайт Кельмора. Войдите в свой аккаунт преподавателя и разрешите возврат в приложение. Курсы загрузятся автоматически."
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: "Расписание и сохранённые данные останутся на месте. Приложение не получает пароль, введённый на сайте."
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
                TeacherButton {
                    objectName: "moodleWebsiteConnect"
                    enabled: !page.controller.busy
                    iconName: "login"
                    text: "Войти через ЛАРИ"
                    onClicked: page.controller.websiteConnect()
                }
            }
        }
    }
}
