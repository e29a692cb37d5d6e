import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Посещаемость" of one course: the next session's card and the earlier sessions, or one
// session with its code, its actions and its journal.
TeacherPresentation {
    id: page
    objectName: "teacherAttendanceScreen"

    required property TeacherAttendanceController controller
    property string title: "Посещаемость"
    readonly property var session: controller.session
    readonly property bool advanced: controller.advancedTools
    readonly property bool anyDialog: closeDialog.visible || partialDialog.visible || editDialog.visible

    appearance: controller.appearance

    Binding {
        target: page.controller
        property: "dialogOpen"
        value: page.anyDialog
    }

    function openPartial(entry) {
        partialDialog.userId = entry.userId
        partialDialog.open()
    }
    function openEdit(entry) {
        editDialog.userId = entry.userId
        editDialog.title = entry.fullname
        editDialog.items = page.controller.correctionItems(entry.userId)
        editDialog.startIndex = page.controller.correctionIndex(entry.userId)
        editDialog.open()
    }

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()

        ToolButton {
            id: refreshButton
            objectName: "refreshAction"
            focusPolicy: Qt.StrongFocus
            enabled: !page.controller.busy
            implicitWidth: TeacherTheme.iconButtonSize
            implicitHeight: TeacherTheme.iconButtonSize
            Accessible.name: "Обновить журнал"
            TeacherToolTip {
                shown: refreshButton.hovered || refreshButton.visualFocus
                text: refreshButton.Accessible.name
            }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: page.controller.refreshAction()
            contentItem: TeacherIcon {
                name: "refresh"
                color: refreshButton.enabled ? TeacherTheme.ink : TeacherTheme.outline
            }
            background: Rectangle {
                radius: height / 2
                color: refreshButton.hovered ? TeacherTheme.primaryContainer : "transparent"
                KelmFocusRing {
                    shown: refreshButton.visualFocus
                    radius: height / 2
                    ringColor: TeacherTheme.focusRing
                }
            }
        }
    }

    Flickable {
        id: flick
        objectName: "teacherAttendanceList"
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

            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            DemoBanner {
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            Text {
                objectName: "courseHeading"
                Layout.fillWidth: true
                text: page.controller.courseName
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            TeacherNotice {
                objectName: "notConnectedNotice"
                Layout.fillWidth: true
                visible: !page.controller.connected
                icon: "linkOff"
                text: "Общий журнал пока не подключён. Для подключения нужен администратор Moodle."
            }
            ProgressBar {
                objectName: "busyBar"
                Layout.fillWidth: true
                visible: page.controller.busy
                indeterminate: visible
            }
            TeacherNotice {
                objectName: "errorNotice"
                Layout.fillWidth: true
                visible: page.controller.error !== ""
                icon: "error"
                text: page.controller.error
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }

            // ---- The journal list ----
            TeacherCard {
                objectName: "nextSessionCard"
                Layout.fillWidth: true
                visible: !page.controller.hasSession
                spacing: KelmMetrics.spaceMedium

                Text {
                    objectName: "nextSessionHeading"
                    Layout.fillWidth: true
                    text: page.controller.localMode ? "Локальное занятие" : "Новое занятие"
                    font: TeacherTheme.fonts.titleLarge
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: page.controller.localMode
                          ? "Отметьте присутствующих вручную. Журнал сохранится на компьютере и будет импортирован после подключения. Код для студентов без сервера не создаётся."
                          : "Выберите группу и отмечайте студентов в списке. Телефоны студентов не нужны."
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
                Text {
                    visible: groupBox.visible
                    text: "Для кого занятие"
                    font: TeacherTheme.fonts.labelMedium
                    color: TeacherTheme.secondaryText
                }
                TeacherComboBox {
                    id: groupBox
                    objectName: "groupBox"
                    Layout.fillWidth: true
                    visible: page.controller.optionsLoaded
                    enabled: page.controller.inputsEnabled
                    model: page.controller.groupItems
                    textRole: "name"
                    currentIndex: page.controller.groupIndex
                    Accessible.name: "Для кого занятие"
                    onActivated: index => page.controller.setGroupIndex(index)
                }
                Text {
                    visible: durationBox.visible
                    text: "Время на отметку"
                    font: TeacherTheme.fonts.labelMedium
                    color: TeacherTheme.secondaryText
                }
                TeacherComboBox {
                    id: durationBox
                    objectName: "durationBox"
                    Layout.fillWidth: true
                    visible: page.controller.optionsLoaded && page.advanced
                    enabled: page.controller.inputsEnabled
                    model: page.controller.durationItems
                    currentIndex: page.controller.durationIndex
                    Accessible.name: "Время на отметку"
                    onActivated: index => page.controller.setDurationIndex(index)
                }
                Text {
                    text: "Тема занятия"
                    font: TeacherTheme.fonts.labelMedium
                    color: TeacherTheme.secondaryText
                }
                TextField {
                    id: topicField
                    objectName: "topicField"
                    Layout.fillWidth: true
                    enabled: page.controller.inputsEnabled
                    placeholderText: "Тема занятия"
                    Accessible.name: "Тема занятия"
                    maximumLength: 160 // the topic's limit
                    text: page.controller.topic
                    onTextEdited: page.controller.topic = text
                }
                Text {
                    objectName: "topicCounter"
                    Layout.alignment: Qt.AlignRight
                    text: topicField.length + " / " + topicField.maximumLength
                    font: TeacherTheme.fonts.bodySmall
                    color: TeacherTheme.secondaryText
                }
                TeacherButton {
                    objectName: "openButton"
                    Layout.fillWidth: true
                    iconName: "play"
                    enabled: page.controller.openEnabled
                    text: page.controller.openLabel
                    onClicked: page.controller.openSession()
                }
                Text {
                    objectName: "groupLine"
                    Layout.fillWidth: true
                    text: page.controller.groupLine
                    font: TeacherTheme.fonts.bodySmall
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
            }
            TeacherButton {
                objectName: "summaryButton"
                visible: !page.controller.hasSession && page.advanced
                kind: "outlined"
                iconName: "chart"
                text: "Сводка по курсу"
                onClicked: page.controller.openReport()
            }
            TeacherSectionTitle {
                Layout.fillWidth: true
                visible: !page.controller.hasSession
                text: "Предыдущие занятия"
            }
            TeacherNotice {
                objectName: "emptyHistory"
                Layout.fillWidth: true
                visible: !page.controller.hasSession && page.controller.history.length === 0
                         && !page.controller.busy && page.controller.error === ""
                icon: "info"
                text: "Здесь появится история занятий. Начните с новой отметки."
            }
            Repeater {
                model: page.controller.hasSession ? [] : page.controller.history
                delegate: ItemDelegate {
                    id: historyCard
                    required property var modelData
                    required property int index
                    objectName: "historyCard" + index
                    Layout.fillWidth: true
                    Layout.bottomMargin: TeacherTheme.cardGap - column.spacing
                    focusPolicy: Qt.StrongFocus
                    enabled: !page.controller.busy
                    padding: KelmMetrics.spaceLarge
                    Accessible.name: modelData.title
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: page.controller.showSession(modelData.id)
                    background: Rectangle {
                        color: historyCard.down || historyCard.hovered ? TeacherTheme.background : TeacherTheme.surface
                        radius: TeacherTheme.cardRadius
                        border.width: 1
                        border.color: TeacherTheme.outlineLight
                        KelmFocusRing {
                            shown: historyCard.visualFocus
                            radius: TeacherTheme.cardRadius
                            ringColor: TeacherTheme.focusRing
                        }
                    }
                    contentItem: RowLayout {
                        spacing: KelmMetrics.spaceMedium
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceTiny
                            Text {
                                Layout.fillWidth: true
                                text: historyCard.modelData.title
                                font: TeacherTheme.fonts.titleMedium
                                color: TeacherTheme.ink
                                wrapMode: Text.Wrap
                            }
                            Text {
                                objectName: "historyLine"
                                Layout.fillWidth: true
                                text: historyCard.modelData.line + "\n" + historyCard.modelData.state
                                font: TeacherTheme.fonts.bodyMedium
                                color: TeacherTheme.secondaryText
                                wrapMode: Text.Wrap
                            }
                        }
                        TeacherIcon {
                            name: "chevron"
                            color: TeacherTheme.secondaryText
                        }
                    }
                }
            }
            TeacherButton {
                objectName: "earlierButton"
                visible: !page.controller.hasSession && page.controller.hasEarlier
                enabled: !page.controller.busy
                kind: "outlined"
                text: "Более ранние занятия"
                onClicked: page.controller.loadEarlier()
            }

            // ---- The session view ----
            TeacherNotice {
                objectName: "pendingNotice"
                Layout.fillWidth: true
                visible: page.controller.hasSession && page.session.pending === true
                icon: "upload"
                text: "Сохранено на компьютере. Есть отметки, ещё не подтверждённые сервером. Статус отправки — в разделе синхронизации."
            }
            Text {
                objectName: "sessionHeading"
                Layout.fillWidth: true
                visible: page.controller.hasSession && !page.advanced
                text: page.session.title || ""
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Rectangle {
                id: codeCard
                objectName: "codeCard"
                Layout.fillWidth: true
                visible: page.controller.hasSession && page.advanced
                implicitHeight: codeColumn.implicitHeight + 2 * TeacherTheme.panelPadding
                radius: TeacherTheme.panelRadius
                color: TeacherTheme.navy

                ColumnLayout {
                    id: codeColumn
                    anchors.fill: parent
                    anchors.margins: TeacherTheme.panelPadding
                    spacing: KelmMetrics.spaceSmall
                    Text {
                        Layout.fillWidth: true
                        text: page.session.title || ""
                        font: TeacherTheme.fonts.titleLarge
                        color: TeacherTheme.surface
                        wrapMode: Text.Wrap
                    }
                    Text {
                        Layout.fillWidth: true
                        text: page.session.group || ""
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.onNavyMuted
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "codeHeading"
                        Layout.fillWidth: true
                        Layout.topMargin: KelmMetrics.spaceSmall
                        text: page.session.cardHeading || ""
                        font: TeacherTheme.fonts.headlineSmall
                        color: TeacherTheme.surface
                        wrapMode: Text.Wrap
                    }
                    TextEdit {
                        objectName: "codeSessionLine"
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        activeFocusOnPress: false
                        text: page.session.cardLine || ""
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.onNavyMuted
                        selectionColor: TeacherTheme.primary
                        wrapMode: TextEdit.Wrap
                    }
                    Flow {
                        objectName: "codeChips"
                        Layout.fillWidth: true
                        visible: page.session.codeVisible === true
                        spacing: KelmMetrics.spaceSmall
                        Accessible.role: Accessible.StaticText
                        Accessible.name: page.session.codeLabel || ""
                        Repeater {
                            model: page.session.chips || []
                            delegate: Rectangle {
                                id: chip
                                required property string modelData
                                implicitWidth: chipText.implicitWidth + 2 * KelmMetrics.spaceLarge
                                implicitHeight: chipText.implicitHeight + 2 * KelmMetrics.spaceSmall
                                radius: TeacherTheme.tileRadius
                                color: TeacherTheme.surface
                                Accessible.ignored: true
                                Text {
                                    id: chipText
                                    anchors.centerIn: parent
                                    text: chip.modelData
                                    font.family: "monospace"
                                    font.bold: true
                                    font.pixelSize: TeacherTheme.fonts.headlineMedium.pixelSize
                                    color: TeacherTheme.navy
                                }
                            }
                        }
                    }
                    Text {
                        objectName: "codeUntil"
                        Layout.fillWidth: true
                        visible: page.session.codeVisible === true
                        text: page.session.codeUntil || ""
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.surface
                    }
                    Text {
                        objectName: "codeText"
                        Layout.fillWidth: true
                        text: page.session.cardText || ""
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.onNavyMuted
                        wrapMode: Text.Wrap
                    }
                }
            }
            Flow {
                id: actions
                objectName: "actionRow"
                Layout.fillWidth: true
                visible: page.controller.hasSession
                spacing: KelmMetrics.spaceSmall

                TeacherButton {
                    objectName: "projectionAction"
                    visible: page.advanced && page.session.local !== true
                    enabled: !page.controller.busy
                    kind: "outlined"
                    iconName: "presentation"
                    text: "Показать код группе"
                    onClicked: page.controller.openProjection()
                }
                TeacherButton {
                    objectName: "invitationAction"
                    visible: page.advanced && page.session.closed !== true && page.session.hasCode === true
                    kind: "outlined"
                    iconName: "link"
                    text: "Копировать приглашение"
                    onClicked: page.controller.copyInvitation()
                }
                TeacherButton {
                    objectName: "closeAction"
                    visible: page.session.closed !== true
                    enabled: !page.controller.busy
                    iconName: "stop"
                    text: "Завершить отметку"
                    onClicked: closeDialog.open()
                }
                TeacherButton {
                    objectName: "copyJournalAction"
                    visible: page.advanced
                    enabled: !page.controller.busy
                    kind: "outlined"
                    iconName: "copy"
                    text: "Копировать журнал"
                    onClicked: page.controller.copyJournal()
                }
                TeacherButton {
                    objectName: "demoStudentAction"
                    visible: page.controller.demo
                    enabled: !page.controller.busy
                    kind: "outlined"
                    iconName: "phone"
                    text: "Открыть экран студента"
                    onClicked: page.controller.openDemoStudent()
                }
                TeacherButton {
                    objectName: "saveCsvAction"
                    visible: page.advanced
                    kind: "outlined"
                    iconName: "download"
                    text: "Сохранить журнал CSV"
                    onClicked: page.controller.saveJournal()
                }
                TeacherButton {
                    objectName: "allSessionsAction"
                    enabled: !page.controller.busy
                    kind: "text"
                    text: "Все занятия"
                    onClicked: page.controller.allSessions()
                }
                TeacherButton {
                    objectName: "auditAction"
                    visible: page.advanced && page.session.local !== true
                    kind: "text"
                    iconName: "history"
                    text: "История изменений"
                    onClicked: page.controller.openAudit()
                }
            }
            TeacherAttendanceJournal {
                Layout.fillWidth: true
                visible: page.controller.hasSession
                controller: page.controller
                onPartialRequested: entry => page.openPartial(entry)
                onEditRequested: entry => page.openEdit(entry)
            }
        }
    }

    TeacherDialog {
        id: closeDialog
        objectName: "closeDialog"
        title: "Завершить отметку?"
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceLarge
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: TeacherTheme.dialogWidth
                text: "Новые ответы студентов перестанут приниматься. Неотмеченные останутся без статуса; исправить журнал можно вручную."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: KelmMetrics.spaceSmall
                TeacherButton {
                    objectName: "closeContinue"
                    focus: true
                    kind: "text"
                    text: "Продолжить"
                    onClicked: closeDialog.close()
                }
                TeacherButton {
                    objectName: "closeConfirm"
                    text: "Завершить"
                    onClicked: {
                        closeDialog.close()
                        page.controller.closeSession()
                    }
                }
            }
        }
    }

    TeacherDialog {
        id: partialDialog
        objectName: "partialDialog"
        property real userId: 0
        title: "Сколько был на паре?"
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceSmall
            Repeater {
                model: [15, 30, 45, 60, 0]
                delegate: TeacherButton {
                    required property int modelData
                    objectName: "partial-minutes-" + modelData
                    focus: modelData === 15
                    Layout.fillWidth: true
                    Layout.preferredWidth: TeacherTheme.dialogWidth
                    kind: "outlined"
                    text: modelData > 0 ? "Около " + modelData + " минут" : "Не уточнять время"
                    onClicked: {
                        partialDialog.close()
                        page.controller.quickMark(partialDialog.userId, "partial", modelData)
                    }
                }
            }
        }
    }

    TeacherDialog {
        id: editDialog
        objectName: "editDialog"
        property real userId: 0
        property var items: []
        property int startIndex: 0
        onAboutToShow: {
            reasonField.text = ""
            statusBox.currentIndex = startIndex
        }
        contentItem: Flickable {
            implicitWidth: editColumn.implicitWidth
            implicitHeight: editColumn.implicitHeight
            contentHeight: editColumn.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            interactive: contentHeight > height
            ColumnLayout {
                id: editColumn
                width: parent.width
                spacing: KelmMetrics.spaceMedium
                TeacherComboBox {
                    id: statusBox
                    objectName: "statusBox"
                    focus: true
                    Layout.fillWidth: true
                    Layout.preferredWidth: TeacherTheme.dialogWidth
                    model: editDialog.items
                    textRole: "label"
                    Accessible.name: "Статус"
                }
                TextField {
                    id: reasonField
                    objectName: "reasonField"
                    Layout.fillWidth: true
                    placeholderText: "Причина исправления"
                    Accessible.name: "Причина исправления"
                    maximumLength: 500 // the reason's limit
                }
                RowLayout {
                    Layout.alignment: Qt.AlignRight
                    spacing: KelmMetrics.spaceSmall
                    TeacherButton {
                        objectName: "editCancel"
                        kind: "text"
                        text: "Отмена"
                        onClicked: editDialog.close()
                    }
                    TeacherButton {
                        objectName: "editSave"
                        enabled: reasonField.text.trim() !== ""
                        text: "Сохранить"
                        onClicked: {
                            const item = editDialog.items[statusBox.currentIndex]
                            const reason = reasonField.text
                            editDialog.close()
                            if (item)
                                page.controller.correct(editDialog.userId, item.name, reason)
                        }
                    }
                }
            }
        }
    }
}
