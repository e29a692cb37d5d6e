import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The section "Настройки": the user's settings as one scrolling list of cards, changed
// through the settings notifier, and the ways to the tutorial, the teacher workspace,
// the subgroup choice, the assistant export and the logout. The toolbar's button
// switches between the basic list and the advanced one, which adds the terminal style
// and the notifications.
Item {
    id: page
    objectName: "settingsScreen"

    required property SettingsController controller
    readonly property SettingsNotifier settings: controller.settings
    readonly property var current: settings.state
    readonly property bool advanced: current.advancedSettingsEnabled

    // Kept clear of the window's title strip at the top and of the bottom bar.
    readonly property real topInset: parent ? KelmTheme.topInset(page) : 0
    readonly property real bottomInset: parent ? KelmTheme.barInset(page) : 0

    function change(field, value) {
        settings.change(field, value)
    }

    // Scrolls the list so that `item` (a row that took the keyboard focus) is in view.
    function reveal(item) {
        const top = item.mapToItem(list, 0, 0).y + list.y
        const bottom = top + item.height
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top - 8)
        // The floating bar covers the list's last bottomInset: a row is in view above it.
        else if (bottom > flick.contentY + flick.height - page.bottomInset)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height + page.bottomInset + 8)
    }

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Connections {
        target: page.controller
        function onLogoutConfirmationRequested(savedCourseCount) {
            logoutDialog.savedCourseCount = savedCourseCount
            logoutDialog.open()
        }
    }

    SavedCoursesLogoutDialog {
        id: logoutDialog
        parent: Overlay.overlay
        onDecided: decision => page.controller.answerLogout(decision)
    }

    // The content keeps a readable width on a wide window.
    Item {
        id: content
        width: Math.min(page.width, 720)
        anchors.horizontalCenter: page.horizontalCenter
        anchors.top: page.top
        anchors.topMargin: page.topInset
        anchors.bottom: page.bottom

        KelmAppBar {
            id: bar
            width: parent.width
            title: "Настройки"

            KelmToolButton {
                id: levelButton
                objectName: "advancedButton"
                implicitWidth: KelmMetrics.controlHeight
                implicitHeight: KelmMetrics.controlHeight
                Accessible.name: tip
                readonly property string tip: page.advanced ? "Базовые настройки" : "Расширенные настройки"
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: tip
                onClicked: page.change("advancedSettingsEnabled", !page.advanced)

                contentItem: Item {
                    SettingsIcon {
                        objectName: "advancedIcon"
                        anchors.centerIn: parent
                        name: page.advanced ? "tune" : "tune_outlined"
                        color: page.advanced ? KelmPalette.blueText : KelmPalette.ink
                    }
                }
            }
        }

        Flickable {
            id: flick
            objectName: "settingsList"
            anchors.top: bar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            contentWidth: width
            contentHeight: list.implicitHeight + 16 + 16 + page.bottomInset
            ScrollBar.vertical: ScrollBar {}

            ColumnLayout {
                id: list
                objectName: "settingsItems"
                x: 16
                y: 16
                width: flick.width - 32
                spacing: KelmMetrics.spaceSmall

                SettingsRow {
                    objectName: "tutorialRow"
                    Layout.fillWidth: true
                    title: "Управление вкладками"
                    chevron: true
                    topDivider: false
                    onClicked: page.controller.restartTutorial()
                }

                SettingsCard {
                    objectName: "teacherCard"
                    SettingsRow {
                        objectName: "teacherRow"
                        title: "Рабочее пространство преподавателя"
                        subtitle: "Вход сотрудника ЛАРИ"
                        chevron: true
                        topDivider: false
                        onClicked: page.controller.openTeacherEntry()
                    }
                }

                SectionHeader {
                    objectName: "appearanceHeader"
                    icon: "palette"
                    title: "Оформление"
                }
                SettingsCard {
                    objectName: "appearanceCard"
                    RadioRow {
                        objectName: "themeSystem"
                        title: "Авто"
                        topDivider: false
                        checked: page.current.themeMode === ThemeMode.System
                        onClicked: page.change("themeMode", ThemeMode.System)
                    }
                    RadioRow {
                        objectName: "themeLight"
                        title: "Светлое"
                        checked: page.current.themeMode === ThemeMode.Light
                        onClicked: page.change("themeMode", ThemeMode.Light)
                    }
                    RadioRow {
                        objectName: "themeDark"
                        title: "Тёмное"
                        checked: page.current.themeMode === ThemeMode.Dark
                        onClicked: page.change("themeMode", ThemeMode.Dark)
                    }
                }

                SettingsCard {
                    objectName: "terminalCard"
                    visible: page.advanced
                    SwitchRow {
                        objectName: "terminalSwitch"
                        title: "Стиль терминала"
                        subtitle: "RobCo Industries — Fallout"
                        topDivider: false
                        checked: page.current.isFalloutTheme
                        onSwitched: on => page.change("isFalloutTheme", on)
                    }
                    SwitchRow {
                        objectName: "crtSwitch"
                        visible: page.current.isFalloutTheme
                        title: "Эффект старого монитора (ЭЛТ)"
                        checked: page.current.isFalloutCrtEnabled
                        onSwitched: on => page.change("isFalloutCrtEnabled", on)
                    }
                    SwitchRow {
                        objectName: "terminalSoundSwitch"
                        visible: page.current.isFalloutTheme
                        title: "Звуки терминала"
                        subtitle: "Щелчок при смене вкладки"
                        checked: page.current.isFalloutAudioEnabled
                        onSwitched: on => page.change("isFalloutAudioEnabled", on)
                    }
                }

                SectionHeader {
                    objectName: "timetableHeader"
                    icon: "calendar"
                    title: "Расписание"
                }
                SettingsCard {
                    objectName: "timetableCard"
                    SwitchRow {
                        objectName: "scrollToTodaySwitch"
                        title: "Автопрокрутка до сегодня"
                        subtitle: "При открытии расписания прокручивать к текущему дню"
                        topDivider: false
                        checked: page.current.scrollToToday
                        onSwitched: on => page.change("scrollToToday", on)
                    }
                    SettingsRow {
                        objectName: "subgroupsRow"
                        title: "Подгруппы"
                        subtitle: "Показывать в расписании только пары своей подгруппы"
                        chevron: true
                        onClicked: page.controller.openSubgroups()
                    }
                }

                SectionHeader {
                    objectName: "notificationsHeader"
                    visible: page.advanced
                    icon: "bell"
                    title: "Уведомления"
                }
                Caption {
                    objectName: "messengerCaption"
                    visible: page.advanced
                    text: "МЕССЕНДЖЕР"
                }
                SettingsCard {
                    objectName: "messengerCard"
                    visible: page.advanced
                    // Desktops show notifications without asking the user first, so
                    // turning a notification switch on needs no permission step.
                    SwitchRow {
                        objectName: "messengerSwitch"
                        title: "Уведомления мессенджера"
                        topDivider: false
                        checked: page.current.notificationsEnabled
                        onSwitched: on => page.change("notificationsEnabled", on)
                    }
                    SwitchRow {
                        objectName: "messengerSoundSwitch"
                        visible: page.current.notificationsEnabled
                        title: "Звуковое оповещение"
                        checked: page.current.notificationSound
                        onSwitched: on => page.change("notificationSound", on)
                    }
                }
                Caption {
                    objectName: "nextClassCaption"
                    visible: page.advanced
                    text: "РАСПИСАНИЕ"
                }
                SettingsCard {
                    objectName: "nextClassCard"
                    visible: page.advanced
                    SwitchRow {
                        objectName: "nextClassSwitch"
                        title: "Обратный отсчёт до пары"
                        subtitle: "Уведомление с таймером до следующей пары"
                        topDivider: false
                        checked: page.current.nextClassNotificationEnabled
                        onSwitched: on => page.change("nextClassNotificationEnabled", on)
                    }
                    ChoiceRow {
                        objectName: "leadRow"
                        visible: page.current.nextClassNotificationEnabled
                        title: "Показывать за"
                        subtitle: page.controller.leadMinutesLabel(page.current.nextClassLeadMinutes)
                        value: page.current.nextClassLeadMinutes
                        choices: [{ text: "15 мин", value: 15 }, { text: "30 мин", value: 30 },
                                  { text: "1 час", value: 60 }, { text: "2 часа", value: 120 }]
                        onChosen: minutes => page.change("nextClassLeadMinutes", minutes)
                    }
                    ChoiceRow {
                        objectName: "repeatRow"
                        visible: page.current.nextClassNotificationEnabled
                        title: "Повторять"
                        subtitle: page.controller.repeatLabel(page.current.nextClassRepeatMinutes)
                        // A stored -1 means once, like 0.
                        value: page.current.nextClassRepeatMinutes === -1 ? 0 : page.current.nextClassRepeatMinutes
                        choices: [{ text: "Один раз", value: 0 }, { text: "Каждые 15 мин", value: 15 },
                                  { text: "Каждые 30 мин", value: 30 }]
                        onChosen: minutes => page.change("nextClassRepeatMinutes", minutes)
                    }
                    ChoiceRow {
                        objectName: "dismissRow"
                        visible: page.current.nextClassNotificationEnabled
                        title: "После начала пары"
                        subtitle: page.controller.dismissLabel(page.current.nextClassDismissMinutes)
                        value: page.current.nextClassDismissMinutes
                        choices: [{ text: "Сразу скрыть", value: 0 }, { text: "Через 5 мин", value: 5 },
                                  { text: "Через 10 мин", value: 10 }, { text: "Через 15 мин", value: 15 },
                                  { text: "До конца дня", value: -1 }]
                        onChosen: minutes => page.change("nextClassDismissMinutes", minutes)
                    }
                }

                SectionHeader {
                    objectName: "startHeader"
                    icon: "rocket"
                    title: "Запуск"
                }
                SettingsCard {
                    objectName: "startCard"
                    RadioRow {
                        objectName: "startTabDefault"
                        title: "Крайняя левая вкладка (По умолчанию)"
                        topDivider: false
                        checked: !page.current.hasStartTab
                        onClicked: page.change("startTabId", "")
                    }
                    Repeater {
                        model: page.controller.startSections
                        RadioRow {
                            required property var modelData
                            objectName: "startTab_" + modelData.id
                            title: modelData.label
                            sectionIcon: modelData.icon
                            checked: page.current.hasStartTab && page.current.startTabId === modelData.id
                            onClicked: page.change("startTabId", modelData.id)
                        }
                    }
                }

                SectionHeader {
                    objectName: "systemHeader"
                    icon: "desktop"
                    title: "Система (Desktop)"
                }
                SettingsCard {
                    objectName: "systemCard"
                    SwitchRow {
                        objectName: "runOnStartupSwitch"
                        title: DesktopTexts.autostart
                        subtitle: DesktopTexts.autostartHint
                        topDivider: false
                        checked: page.current.runOnStartup
                        onSwitched: on => page.change("runOnStartup", on)
                    }
                    SwitchRow {
                        objectName: "hideOnStartupSwitch"
                        title: "Скрывать в трей при автозапуске"
                        subtitle: DesktopTexts.hiddenStartHint
                        enabled: page.current.runOnStartup
                        checked: page.current.hideToTrayOnStartup
                        onSwitched: on => page.change("hideToTrayOnStartup", on)
                    }
                    SwitchRow {
                        objectName: "hideOnCloseSwitch"
                        title: "Скрывать в трей при закрытии"
                        subtitle: DesktopTexts.hideOnCloseHint
                        checked: page.current.hideToTrayOnClose
                        onSwitched: on => page.change("hideToTrayOnClose", on)
                    }
                }

                SettingsCard {
                    objectName: "assistantCard"
                    Layout.topMargin: KelmMetrics.spaceSmall
                    SettingsRow {
                        objectName: "assistantRow"
                        title: "Данные для ассистента"
                        subtitle: "Приватный документ в Google Drive"
                        leadingIcon: "description"
                        chevron: true
                        topDivider: false
                        onClicked: page.controller.openAssistantExport()
                    }
                }

                SectionHeader {
                    objectName: "accountHeader"
                    icon: "account_circle"
                    title: "Аккаунт"
                }
                SettingsCard {
                    objectName: "accountCard"
                    SettingsRow {
                        objectName: "logoutRow"
                        title: "Выйти из личного кабинета"
                        leadingIcon: "logout"
                        tint: KelmPalette.red
                        topDivider: false
                        onClicked: page.controller.showLogoutConfirmation()
                    }
                }

                ColumnLayout {
                    objectName: "footer"
                    Layout.fillWidth: true
                    Layout.topMargin: KelmMetrics.spaceLarge
                    spacing: KelmMetrics.spaceTiny

                    SettingsIcon {
                        Layout.alignment: Qt.AlignHCenter
                        width: 18
                        height: 18
                        name: "heart"
                        color: KelmPalette.muted
                    }
                    Label {
                        objectName: "footerCredit"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodySmall
                        text: "Сделано студентами для студентов"
                    }
                    Label {
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        color: KelmPalette.muted
                        font: KelmTheme.fonts.bodySmall
                        text: "Kelmor App"
                    }
                }
            }
        }
    }

    // --- Parts of the list ---------------------------------------------------------------

    component SectionHeader: RowLayout {
        property string icon
        property string title

        Layout.fillWidth: true
        Layout.topMargin: KelmMetrics.spaceMedium
        Layout.leftMargin: KelmMetrics.spaceTiny
        spacing: KelmMetrics.spaceSmall

        SettingsIcon {
            width: KelmMetrics.smallIconSize
            height: KelmMetrics.smallIconSize
            name: parent.icon
            color: KelmPalette.blueText
        }
        Label {
            Layout.fillWidth: true
            text: parent.title
            color: KelmPalette.blueText
            font.pixelSize: KelmMetrics.fontBodyLarge
            font.weight: Font.Bold
            elide: Text.ElideRight
        }
    }

    component Caption: Label {
        Layout.fillWidth: true
        Layout.topMargin: KelmMetrics.spaceTiny
        Layout.leftMargin: KelmMetrics.spaceTiny
        color: KelmPalette.muted
        font.pixelSize: KelmMetrics.fontLabel
        font.weight: Font.DemiBold
        font.letterSpacing: 0.8
    }

    // A card of rows; each row but the first draws the divider above itself.
    component SettingsCard: Rectangle {
        default property alias rows: column.data

        Layout.fillWidth: true
        implicitHeight: column.implicitHeight
        radius: KelmMetrics.radiusCard
        color: KelmPalette.surface

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 0
        }
    }

    // A row that does something when chosen by mouse, Space or Enter. `checked` only
    // shows a value; choosing the row never changes it.
    component RowBase: ItemDelegate {
        id: row

        property bool topDivider: true

        checkable: false

        Layout.fillWidth: true
        padding: KelmMetrics.spaceLarge
        topPadding: KelmMetrics.spaceMedium
        bottomPadding: KelmMetrics.spaceMedium
        focusPolicy: Qt.StrongFocus
        hoverEnabled: true
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        onActiveFocusChanged: if (activeFocus) page.reveal(row)

        // The pointer tints the row; the keyboard's focus rings it, so the row under the
        // pointer and the focused one never look alike.
        background: Rectangle {
            objectName: "rowBackground"
            radius: KelmMetrics.radiusCard
            color: row.down ? Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, 0.10)
                 : row.hovered ? Qt.rgba(KelmPalette.ink.r, KelmPalette.ink.g, KelmPalette.ink.b, 0.05)
                 : "transparent"

            KelmFocusRing {
                objectName: "rowFocusRing"
                shown: row.visualFocus
                gap: -KelmMetrics.spaceHairline
            }
        }

        KelmDivider {
            visible: row.topDivider
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: KelmMetrics.spaceLarge
            anchors.rightMargin: KelmMetrics.spaceLarge
        }
    }

    component RowTexts: ColumnLayout {
        property string title
        property string subtitle
        property color tint: KelmPalette.ink

        Layout.fillWidth: true
        spacing: KelmMetrics.spaceHairline

        Label {
            objectName: "title"
            Layout.fillWidth: true
            text: parent.title
            color: parent.tint
            font: KelmTheme.fonts.bodyLarge
            wrapMode: Text.WordWrap
        }
        Label {
            objectName: "subtitle"
            Layout.fillWidth: true
            visible: text !== ""
            text: parent.subtitle
            color: KelmPalette.muted
            font: KelmTheme.fonts.bodyMedium
            wrapMode: Text.WordWrap
        }
    }

    component SettingsRow: RowBase {
        id: navRow
        property string title
        property string subtitle
        property string leadingIcon: ""
        property color tint: KelmPalette.ink
        property bool chevron: false

        contentItem: RowLayout {
            spacing: KelmMetrics.spaceLarge
            SettingsIcon {
                visible: navRow.leadingIcon !== ""
                width: KelmMetrics.iconSize
                height: KelmMetrics.iconSize
                name: navRow.leadingIcon
                color: navRow.tint
            }
            RowTexts {
                title: navRow.title
                subtitle: navRow.subtitle
                tint: navRow.tint
            }
            SettingsIcon {
                visible: navRow.chevron
                width: KelmMetrics.iconSize
                height: KelmMetrics.iconSize
                name: "chevron_right"
                color: KelmPalette.muted
            }
        }
    }

    // Shows `checked`; a tap asks for the other value through switched().
    component SwitchRow: RowBase {
        id: switchRow
        property string title
        property string subtitle
        signal switched(bool on)

        onClicked: switched(!checked)

        contentItem: RowLayout {
            spacing: KelmMetrics.spaceLarge
            RowTexts {
                title: switchRow.title
                subtitle: switchRow.subtitle
            }
            KelmSwitch {
                objectName: "switch"
                implicitWidth: indicator.implicitWidth + leftPadding + rightPadding
                checkable: false
                checked: switchRow.checked
                focusPolicy: Qt.NoFocus
                onClicked: switchRow.clicked()
            }
        }
    }

    component RadioRow: RowBase {
        id: radioRow
        property string title
        // The outlined icon of a section, at the end of the row.
        property string sectionIcon: ""

        contentItem: RowLayout {
            spacing: KelmMetrics.spaceMedium
            KelmRadioButton {
                objectName: "radio"
                checkable: false
                autoExclusive: false
                checked: radioRow.checked
                focusPolicy: Qt.NoFocus
                padding: 0
                onClicked: radioRow.clicked()
            }
            Label {
                Layout.fillWidth: true
                text: radioRow.title
                color: KelmPalette.ink
                font: KelmTheme.fonts.bodyLarge
                wrapMode: Text.WordWrap
            }
            NavIcon {
                visible: radioRow.sectionIcon !== ""
                width: KelmMetrics.smallIconSize
                height: KelmMetrics.smallIconSize
                name: radioRow.sectionIcon
                color: KelmPalette.muted
                cutColor: KelmPalette.surface
            }
        }
    }

    // A value chosen from a drop-down list at the end of the row; a value that is not
    // among the choices shows none selected.
    component ChoiceRow: RowBase {
        id: choiceRow
        property string title
        property string subtitle
        property int value
        property var choices: []
        signal chosen(int value)

        // The keyboard goes to the list itself: Space opens it, the arrows choose.
        focusPolicy: Qt.NoFocus
        onClicked: box.popup.open()

        contentItem: RowLayout {
            spacing: KelmMetrics.spaceMedium
            RowTexts {
                title: choiceRow.title
                subtitle: choiceRow.subtitle
            }
            KelmComboBox {
                id: box
                objectName: "choices"
                onActiveFocusChanged: if (activeFocus) page.reveal(choiceRow)
                model: choiceRow.choices
                textRole: "text"
                valueRole: "value"
                currentIndex: count > 0 ? indexOfValue(choiceRow.value) : -1
                displayText: currentIndex < 0 ? "" : currentText
                implicitContentWidthPolicy: ComboBox.WidestText
                onActivated: index => choiceRow.chosen(valueAt(index))
            }
        }
    }
}
