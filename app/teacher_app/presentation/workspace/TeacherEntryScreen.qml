import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The teacher entry: the staff sign-in, the saved account and the demonstration; the
// introduction beside the form from 900 wide, above it otherwise.
TeacherPresentation {
    id: page
    objectName: "teacherEntryScreen"

    required property TeacherEntryController controller
    property string title: "Рабочее пространство преподавателя"
    // Read here so that a change of the system text scale lays the page out again.
    readonly property bool wide: TeacherTheme.textScale > 0 && TeacherTheme.wideLayout(flick.width, 900)
    readonly property real gap: wide ? 32 : KelmMetrics.spaceLarge

    appearance: controller.appearance

    function signIn() {
        if (!page.controller.busy)
            page.controller.enter(false)
    }

    TeacherAppBar {
        id: appBar
        width: parent.width
        titleComponent: Component { TeacherBrand {} }
        onBack: page.StackView.view.backRequested()

        TeacherButton {
            id: textButton
            objectName: "entryTextButton"
            kind: "text"
            iconName: "textSize"
            text: "Текст"
            onClicked: textSheet.open()
        }
    }

    Flickable {
        id: flick
        objectName: "teacherEntryFlick"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: layout.implicitHeight + 2 * page.gap
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        GridLayout {
            id: layout
            x: Math.max(page.gap, (flick.width - width) / 2)
            y: page.gap
            width: Math.min(1080, flick.width - 2 * page.gap)
            columns: page.wide ? 2 : 1
            columnSpacing: KelmMetrics.spaceHuge * 2 + KelmMetrics.spaceMedium
            rowSpacing: KelmMetrics.spaceXLarge

            ColumnLayout {
                id: introduction
                objectName: "entryIntroduction"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                spacing: KelmMetrics.spaceMedium

                Text {
                    Layout.fillWidth: true
                    text: "Преподавателю"
                    font: TeacherTheme.fonts.titleMedium
                    color: TeacherTheme.primary
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "entryHeading"
                    Layout.fillWidth: true
                    text: "Ваш учебный день.\nВсё под рукой."
                    font: TeacherTheme.fonts.headlineLarge
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                }
                Text {
                    Layout.fillWidth: true
                    text: "Расписание, учебные курсы и посещаемость в одном кабинете."
                    font: TeacherTheme.fonts.bodyLarge
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
                Repeater {
                    objectName: "entryFeatures"
                    model: page.wide ? [
                        { icon: "calendar", text: "Расписание и аудитории" },
                        { icon: "book", text: "Курсы и работы студентов" },
                        { icon: "checkIn", text: "Удобный журнал посещаемости" }
                    ] : []
                    delegate: RowLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        Layout.topMargin: KelmMetrics.spaceSmall
                        spacing: KelmMetrics.spaceMedium
                        TeacherIcon {
                            name: parent.modelData.icon
                            color: TeacherTheme.primary
                        }
                        Text {
                            Layout.fillWidth: true
                            text: parent.modelData.text
                            font: TeacherTheme.fonts.titleMedium
                            color: TeacherTheme.ink
                            wrapMode: Text.Wrap
                        }
                    }
                }
            }

            TeacherCard {
                id: form
                objectName: "entryForm"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                spacing: KelmMetrics.spaceMedium

                Text {
                    Layout.fillWidth: true
                    text: "Вход в кабинет"
                    font: TeacherTheme.fonts.headlineSmall
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: "Используйте учётную запись сотрудника ЛАРИ."
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
                TextField {
                    id: loginField
                    objectName: "entryLogin"
                    Layout.fillWidth: true
                    Layout.topMargin: KelmMetrics.spaceSmall
                    placeholderText: "Логин ЛАРИ"
                    Accessible.name: "Логин ЛАРИ"
                    leftPadding: KelmMetrics.spaceMediumPlus + KelmMetrics.iconSize + KelmMetrics.spaceSmall
                    enabled: !page.controller.busy
                    font: TeacherTheme.fonts.bodyLarge
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                    text: page.controller.login
                    onTextEdited: page.controller.login = text
                    onAccepted: passwordField.forceActiveFocus()
                    TeacherIcon {
                        x: KelmMetrics.spaceMediumPlus
                        anchors.verticalCenter: parent.verticalCenter
                        name: "person"
                        color: TeacherTheme.secondaryText
                    }
                }
                TextField {
                    id: passwordField
                    objectName: "entryPassword"
                    Layout.fillWidth: true
                    placeholderText: "Пароль"
                    Accessible.name: "Пароль"
                    leftPadding: KelmMetrics.spaceMediumPlus + KelmMetrics.iconSize + KelmMetrics.spaceSmall
                    enabled: !page.controller.busy
                    font: TeacherTheme.fonts.bodyLarge
                    echoMode: TextInput.Password
                    passwordCharacter: "•"
                    inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText | Qt.ImhSensitiveData
                                      | Qt.ImhHiddenText
                    text: page.controller.password
                    onTextEdited: page.controller.password = text
                    onAccepted: page.signIn()
                    TeacherIcon {
                        x: KelmMetrics.spaceMediumPlus
                        anchors.verticalCenter: parent.verticalCenter
                        name: "lock"
                        color: TeacherTheme.secondaryText
                    }
                }
                TeacherButton {
                    objectName: "entrySignIn"
                    Layout.fillWidth: true
                    Layout.topMargin: KelmMetrics.spaceSmall
                    enabled: !page.controller.busy
                    text: page.controller.busy ? "Подключаем…" : "Войти"
                    onClicked: page.signIn()
                }
                Text {
                    objectName: "entryError"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: page.controller.errorText
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.error
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
                Text {
                    objectName: "entryAfreshNote"
                    Layout.fillWidth: true
                    visible: page.controller.canStartAfresh
                    text: "Файл офлайн-данных этого аккаунта повреждён. Его можно отложить: файл останется "
                          + "рядом, ничего не удаляется, а офлайн-данные аккаунта начнутся заново."
                    font: TeacherTheme.fonts.bodySmall
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
                TeacherButton {
                    objectName: "entryStartAfresh"
                    Layout.fillWidth: true
                    visible: page.controller.canStartAfresh
                    kind: "outlined"
                    iconName: "restart"
                    enabled: !page.controller.busy
                    text: "Отложить файл и начать заново"
                    onClicked: page.controller.startAfresh()
                }
                TeacherButton {
                    objectName: "entryOffline"
                    Layout.fillWidth: true
                    kind: "outlined"
                    iconName: "offlineBolt"
                    enabled: !page.controller.busy
                    text: "Продолжить с сохранёнными данными"
                    onClicked: page.controller.offline(false)
                }
                Rectangle {
                    Layout.fillWidth: true
                    Layout.topMargin: KelmMetrics.spaceSmall
                    Layout.bottomMargin: KelmMetrics.spaceSmall
                    implicitHeight: 1
                    color: TeacherTheme.outlineLight
                }
                TeacherButton {
                    objectName: "entryDemo"
                    Layout.fillWidth: true
                    kind: "outlined"
                    iconName: "play"
                    enabled: !page.controller.busy
                    text: "Открыть демонстрацию"
                    onClicked: page.controller.enter(true)
                }
                Text {
                    Layout.fillWidth: true
                    text: "Можно сначала посмотреть без аккаунта. Пароль в приложении не сохраняется."
                    font: TeacherTheme.fonts.bodySmall
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
        }
    }

    TeacherTextSheet {
        id: textSheet
        appearance: page.controller.appearance
        onClosed: textButton.forceActiveFocus()
    }
}
