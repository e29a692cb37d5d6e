import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Задание": one Moodle assignment with its status, grade, deadline, description and
// files, the online-text answer, comments, the teacher's feedback and the attempts; the
// actions card saves a draft or submits. Bound to the session it was opened in.
Item {
    id: page
    objectName: "assignmentDetailScreen"

    required property AssignmentDetailController controller
    readonly property var view: controller.content

    function toneColor(tone) {
        switch (tone) {
        case "red": return KelmPalette.red
        case "amber": return KelmPalette.amber
        case "green": return KelmPalette.green
        case "blue": return KelmPalette.blueText
        default: return KelmPalette.muted
        }
    }
    function toneSoft(tone) {
        switch (tone) {
        case "red": return KelmPalette.redSoft
        case "amber": return KelmPalette.amberSoft
        case "green": return KelmPalette.greenSoft
        case "blue": return KelmPalette.blueSoft
        default: return KelmPalette.surfaceLow
        }
    }
    function act() {
        const actions = page.view.actions || {}
        if (!actions.enabled || page.controller.busy)
            return
        if (actions.kind === "save")
            page.controller.saveDraft()
        else if (actions.kind === "submit")
            submitDialog.ask()
    }

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Loader {
        anchors.fill: parent
        sourceComponent: page.controller.route.routeIsCurrent ? content : expired
    }

    Component {
        id: expired
        ExpiredRoutePage { title: "Задание" }
    }

    KelmDialog {
        id: submitDialog
        objectName: "submitDialog"
        parent: Overlay.overlay
        width: Math.min(parent ? parent.width - 48 : 400, 520)
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        property string question
        function ask() {
            const q = page.controller.submissionQuestion()
            title = q.title
            question = q.text
            open()
        }
        contentItem: Label {
            objectName: "submitDialogText"
            text: submitDialog.question
            wrapMode: Text.WordWrap
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontBody
        }
        footer: DialogButtonBox {
            KelmButton {
                id: cancelButton
                objectName: "submitCancel"
                text: "Отмена"
                kind: "text"
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                Keys.onReturnPressed: submitDialog.reject()
                Keys.onEnterPressed: submitDialog.reject()
            }
            KelmButton {
                objectName: "submitConfirm"
                text: "Отправить"
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
                Keys.onReturnPressed: submitDialog.accept()
                Keys.onEnterPressed: submitDialog.accept()
            }
        }
        onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)
        onAccepted: page.controller.submitConfirmed()
    }

    component SectionTitle: Label {
        Layout.fillWidth: true
        Layout.leftMargin: KelmMetrics.spaceLarge
        Layout.rightMargin: KelmMetrics.spaceLarge
        Layout.topMargin: KelmMetrics.spaceSmall
        color: KelmPalette.ink
        font.pixelSize: KelmMetrics.fontBodyLarge
        font.weight: 700
        wrapMode: Text.WordWrap
    }

    component TextCard: KelmCard {
        property alias text: body.text
        property alias textColor: body.color
        property alias textAlignment: body.horizontalAlignment
        Layout.fillWidth: true
        contentPadding: KelmMetrics.spaceLarge
        Label {
            id: body
            width: parent.width
            wrapMode: Text.WordWrap
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontBody
        }
    }

    component FileRow: MoodleFileRow {
        required property var modelData
        readonly property var progress: page.controller.downloads[modelData.name]
        name: modelData.name
        detail: modelData.detail
        glyph: modelData.icon
        fraction: progress !== undefined ? progress : -1
        onClicked: if (!downloading && modelData.url) fileSheet.show(modelData.name, modelData.url)
    }

    MoodleFileSheet {
        id: fileSheet
        onChosen: (name, url, saveCopy) => page.controller.openFile(name, url, saveCopy)
    }

    AssignmentFileEditorSheet {
        editor: page.controller.fileEditor
    }

    KelmDialog {
        id: questionDialog
        objectName: "questionDialog"
        parent: Overlay.overlay
        width: Math.min(parent ? parent.width - 48 : 400, 520)
        closePolicy: Popup.CloseOnEscape
        readonly property var question: page.controller.question
        readonly property bool asking: question.title !== undefined
        title: question.title || ""
        onAskingChanged: asking ? open() : close()
        // Escape or a close from outside answers nothing.
        onClosed: if (asking) page.controller.answerQuestion("none")
        contentItem: Label {
            objectName: "questionText"
            text: questionDialog.question.text || ""
            wrapMode: Text.WordWrap
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontBody
        }
        footer: Flow {
            id: questionButtons
            objectName: "questionButtons"
            layoutDirection: Qt.RightToLeft
            padding: KelmMetrics.spaceMedium
            spacing: KelmMetrics.spaceSmall
            Repeater {
                // The last button is the confirming one: it stands rightmost.
                model: (questionDialog.question.buttons || []).slice().reverse()
                delegate: KelmButton {
                    required property var modelData
                    required property int index
                    objectName: "questionButton_" + modelData.answer
                    text: modelData.text
                    kind: index === 0 && modelData.answer === "yes" ? "filled" : "text"
                    onClicked: page.controller.answerQuestion(modelData.answer)
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
        }
        onOpened: {
            // The keyboard starts on the cautious first button (the last one made).
            const buttons = questionButtons.children
            for (let i = buttons.length - 1; i >= 0; --i) {
                if (buttons[i].objectName.startsWith("questionButton_")) {
                    buttons[i].forceActiveFocus()
                    break
                }
            }
        }
    }

    Component {
        id: content
        Item {
            KelmBusyIndicator {
                objectName: "assignmentProgress"
                anchors.centerIn: parent
                visible: page.controller.loading
                running: visible
            }

            ColumnLayout {
                objectName: "assignmentError"
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
                visible: !page.controller.loading && page.controller.error !== ""
                spacing: KelmMetrics.spaceMedium
                Label {
                    Layout.alignment: Qt.AlignHCenter
                    text: "☁"
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontHeadline * 2 // the cloud of a missing connection
                }
                Label {
                    objectName: "assignmentErrorText"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: page.controller.error
                    color: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontBodyLarge
                }
                KelmButton {
                    objectName: "retryButton"
                    Layout.alignment: Qt.AlignHCenter
                    text: "Повторить"
                    focus: parent.visible
                    onClicked: page.controller.reload()
                }
            }

            Flickable {
                id: scroller
                objectName: "assignmentContent"
                anchors.fill: parent
                visible: !page.controller.loading && page.controller.error === ""
                contentHeight: column.implicitHeight + KelmMetrics.spaceHuge + KelmTheme.barInset(page)
                clip: true
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: column
                    width: scroller.width
                    spacing: KelmMetrics.spaceSmall

                    EosHero {
                        Layout.fillWidth: true
                        title: page.controller.title
                        caption: "Задание"
                        backLabel: "Курс"
                        topPadding: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
                        onBack: if (page.StackView.view) page.StackView.view.backRequested()
                    }

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.maximumWidth: 760
                        Layout.alignment: Qt.AlignHCenter
                        spacing: KelmMetrics.spaceSmall

                        RowLayout {
                            objectName: "statusGradeRow"
                            Layout.fillWidth: true
                            spacing: 0
                            KelmCard {
                                objectName: "statusCard"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                contentPadding: KelmMetrics.spaceMedium
                                ColumnLayout {
                                    width: parent.width
                                    spacing: KelmMetrics.spaceTiny
                                    Label { text: "Статус"; color: KelmPalette.muted; font.pixelSize: KelmMetrics.fontLabel }
                                    Label {
                                        objectName: "statusText"
                                        Layout.fillWidth: true
                                        text: (page.view.status || {}).text || ""
                                        color: page.toneColor((page.view.status || {}).tone)
                                        font.pixelSize: KelmMetrics.fontBodyLarge
                                        font.weight: 700
                                        wrapMode: Text.WordWrap
                                    }
                                }
                            }
                            KelmCard {
                                objectName: "gradeCard"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                contentPadding: KelmMetrics.spaceMedium
                                ColumnLayout {
                                    width: parent.width
                                    spacing: KelmMetrics.spaceTiny
                                    Label { text: "Оценка"; color: KelmPalette.muted; font.pixelSize: KelmMetrics.fontLabel }
                                    Label {
                                        objectName: "gradeText"
                                        text: (page.view.grade || {}).text || ""
                                        color: (page.view.grade || {}).known ? KelmPalette.blueText : KelmPalette.muted
                                        font.pixelSize: KelmMetrics.fontBodyLarge
                                        font.weight: 700
                                    }
                                }
                            }
                        }

                        Label {
                            objectName: "reviewedText"
                            Layout.leftMargin: KelmMetrics.spaceLarge + KelmMetrics.spaceLarge
                            visible: (page.view.reviewed || "") !== ""
                            text: page.view.reviewed || ""
                            color: KelmPalette.muted
                            font.pixelSize: KelmMetrics.fontLabel
                        }

                        KelmCard {
                            objectName: "deadlineCard"
                            Layout.fillWidth: true
                            visible: page.view.deadline !== undefined
                            contentPadding: KelmMetrics.spaceMedium
                            RowLayout {
                                width: parent.width
                                spacing: KelmMetrics.spaceMedium
                                Label {
                                    text: ((page.view.deadline || {}).icon === "warning") ? "⚠" : "🕑"
                                    color: page.toneColor((page.view.deadline || {}).tone)
                                    font.pixelSize: KelmMetrics.fontBodyLarge
                                }
                                Label {
                                    objectName: "deadlineDate"
                                    Layout.fillWidth: true
                                    text: (page.view.deadline || {}).date || ""
                                    color: KelmPalette.ink
                                    font.pixelSize: KelmMetrics.fontBody
                                    wrapMode: Text.WordWrap
                                }
                                Rectangle {
                                    implicitWidth: badge.implicitWidth + 2 * KelmMetrics.spaceSmall
                                    implicitHeight: badge.implicitHeight + KelmMetrics.spaceSmall
                                    radius: height / 2
                                    color: page.toneSoft((page.view.deadline || {}).tone)
                                    Label {
                                        id: badge
                                        objectName: "deadlineBadge"
                                        anchors.centerIn: parent
                                        text: (page.view.deadline || {}).text || ""
                                        color: page.toneColor((page.view.deadline || {}).tone)
                                        font.pixelSize: KelmMetrics.fontLabel
                                        font.weight: 700
                                    }
                                }
                            }
                        }

                        SectionTitle { visible: page.view.hasDescription === true; text: "Описание задания" }
                        TextCard {
                            objectName: "descriptionCard"
                            visible: (page.view.description || "") !== ""
                            text: page.view.description || ""
                        }

                        SectionTitle { visible: (page.view.assignmentFiles || []).length > 0; text: "Файлы задания" }
                        Repeater {
                            model: page.view.assignmentFiles || []
                            delegate: FileRow {}
                        }

                        SectionTitle { visible: page.view.onlineTextAllowed === true; text: "Текстовый ответ" }
                        KelmCard {
                            Layout.fillWidth: true
                            visible: page.view.onlineTextAllowed === true
                            contentPadding: KelmMetrics.spaceSmall
                            ScrollView {
                                width: parent.width
                                implicitHeight: Math.min(Math.max(answerField.implicitHeight, 3 * answerField.lineHeight + 24),
                                                         8 * answerField.lineHeight + 24)
                                TextArea {
                                    id: answerField
                                    objectName: "onlineTextField"
                                    readonly property real lineHeight: Math.max(1, font.pixelSize * 1.4)
                                    text: page.controller.onlineText
                                    enabled: page.view.onlineTextEnabled === true
                                    placeholderText: "Введите ваше текстовое решение здесь..."
                                    placeholderTextColor: KelmPalette.muted
                                    color: KelmPalette.ink
                                    wrapMode: TextEdit.Wrap
                                    font.pixelSize: KelmMetrics.fontBodyLarge
                                    // The style leaves no room at the sides: the text keeps off the frame.
                                    leftPadding: KelmMetrics.spaceMedium
                                    rightPadding: KelmMetrics.spaceMedium
                                    topPadding: KelmMetrics.spaceSmall
                                    bottomPadding: KelmMetrics.spaceSmall
                                    activeFocusOnTab: true
                                    onTextChanged: page.controller.editOnlineText(text)
                                    // Tab moves on instead of typing a tab into the answer.
                                    Keys.onTabPressed: event => {
                                        answerField.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                                        event.accepted = true
                                    }
                                    Keys.onBacktabPressed: event => {
                                        answerField.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                                        event.accepted = true
                                    }
                                    background: Rectangle {
                                        radius: KelmMetrics.radiusMedium
                                        color: KelmPalette.surfaceLow
                                        border.width: answerField.activeFocus ? 2 : 0
                                        border.color: KelmPalette.blue
                                    }
                                }
                            }
                        }

                        ColumnLayout {
                            objectName: "answerSection"
                            Layout.fillWidth: true
                            visible: page.view.answerSection === true
                            spacing: KelmMetrics.spaceSmall
                            RowLayout {
                                Layout.fillWidth: true
                                Layout.rightMargin: KelmMetrics.spaceLarge
                                SectionTitle { text: "Ваше решение" }
                                KelmBusyIndicator {
                                    visible: page.controller.busy
                                    running: visible
                                    Layout.preferredWidth: KelmMetrics.smallIconSize
                                    Layout.preferredHeight: KelmMetrics.smallIconSize
                                }
                                KelmButton {
                                    objectName: "editFilesButton"
                                    kind: "text"
                                    visible: (page.view.editLabel || "") !== ""
                                    text: page.view.editLabel || ""
                                    onClicked: page.controller.editFiles()
                                    Keys.onReturnPressed: clicked()
                                    Keys.onEnterPressed: clicked()
                                }
                            }
                            KelmButton {
                                objectName: "webEditorRefresh"
                                Layout.leftMargin: KelmMetrics.spaceLarge
                                kind: "text"
                                visible: page.view.refreshOffered === true
                                text: "⟳ Проверить изменения в ЭОС"
                                onClicked: page.controller.refreshAfterWebEdit()
                                Keys.onReturnPressed: clicked()
                                Keys.onEnterPressed: clicked()
                            }
                            Label {
                                objectName: "preparedNote"
                                Layout.fillWidth: true
                                Layout.leftMargin: KelmMetrics.spaceLarge * 2
                                visible: (page.view.preparedNote || "") !== ""
                                text: page.view.preparedNote || ""
                                color: KelmPalette.muted
                                wrapMode: Text.WordWrap
                                font.pixelSize: KelmMetrics.fontLabel
                            }
                            Repeater {
                                model: page.view.answerFiles || []
                                delegate: FileRow {}
                            }
                            Repeater {
                                model: page.view.preparedFiles || []
                                delegate: MoodleFileRow {
                                    required property var modelData
                                    objectName: "preparedFile"
                                    name: modelData.name
                                    detail: modelData.detail
                                    glyph: "file"
                                    enabled: false
                                }
                            }
                            TextCard {
                                objectName: "answerEmpty"
                                visible: page.view.answerEmpty === true
                                text: "Вы еще не загрузили решение"
                                textColor: KelmPalette.muted
                                textAlignment: Text.AlignHCenter
                            }
                        }

                        KelmCard {
                            id: actionsCard
                            objectName: "actionsCard"
                            Layout.fillWidth: true
                            readonly property var actions: page.view.actions || {}
                            visible: actions.kind !== undefined
                            contentPadding: KelmMetrics.spaceMedium
                            background: Rectangle {
                                radius: KelmMetrics.radiusCard
                                color: actionsCard.actions.kind === "submitted" ? KelmPalette.greenSoft : KelmPalette.surface
                            }
                            ColumnLayout {
                                width: parent.width
                                spacing: KelmMetrics.spaceSmall
                                KelmButton {
                                    id: actionButton
                                    objectName: "actionButton"
                                    Layout.fillWidth: true
                                    Layout.preferredHeight: KelmMetrics.controlHeight
                                    visible: actionsCard.actions.kind === "save" || actionsCard.actions.kind === "submit"
                                    text: actionsCard.actions.label || ""
                                    enabled: actionsCard.actions.enabled === true && !page.controller.busy
                                    busy: page.controller.busy
                                    busyText: text
                                    onClicked: page.act()
                                    Keys.onReturnPressed: page.act()
                                    Keys.onEnterPressed: page.act()
                                }
                                Label {
                                    objectName: "actionsNote"
                                    Layout.fillWidth: true
                                    visible: (actionsCard.actions.note || "") !== ""
                                    text: actionsCard.actions.note || ""
                                    color: KelmPalette.amber
                                    wrapMode: Text.WordWrap
                                    font.pixelSize: KelmMetrics.fontLabel
                                }
                                Label {
                                    objectName: "submittedText"
                                    Layout.fillWidth: true
                                    visible: actionsCard.actions.kind === "submitted"
                                    text: "✓ " + (actionsCard.actions.label || "")
                                    color: KelmPalette.green
                                    wrapMode: Text.WordWrap
                                    font.pixelSize: KelmMetrics.fontBody
                                    font.weight: 600
                                }
                            }
                        }

                        // The comments arrive after the rest of the page. Their column stays in the
                        // page's column from the start (empty, it takes no room): an item of these
                        // layouts that turns visible later is not placed (Qt 6.4) and would stand
                        // over the top of the page.
                        ColumnLayout {
                            objectName: "commentsSection"
                            Layout.fillWidth: true
                            // without comments it also gives back the gap the page's column leaves before it
                            Layout.topMargin: (page.view.comments || []).length > 0 ? 0 : -KelmMetrics.spaceSmall
                            spacing: KelmMetrics.spaceSmall
                            SectionTitle {
                                objectName: "commentsTitle"
                                text: "Комментарии к ответу"
                                Layout.preferredHeight: (page.view.comments || []).length > 0 ? implicitHeight : 0
                                opacity: (page.view.comments || []).length > 0 ? 1 : 0
                            }
                            Repeater {
                                model: page.view.comments || []
                                delegate: KelmCard {
                                    required property var modelData
                                    Layout.fillWidth: true
                                    contentPadding: KelmMetrics.spaceMedium
                                    ColumnLayout {
                                        width: parent.width
                                        spacing: KelmMetrics.spaceTiny
                                        RowLayout {
                                            Layout.fillWidth: true
                                            Label {
                                                Layout.fillWidth: true
                                                text: modelData.author
                                                elide: Text.ElideRight
                                                color: KelmPalette.ink
                                                font.weight: 700
                                                font.pixelSize: KelmMetrics.fontBody
                                            }
                                            Label {
                                                visible: modelData.time !== ""
                                                text: modelData.time
                                                color: KelmPalette.muted
                                                font.pixelSize: KelmMetrics.fontLabel
                                            }
                                        }
                                        Label {
                                            Layout.fillWidth: true
                                            text: modelData.text
                                            wrapMode: Text.WordWrap
                                            color: KelmPalette.ink
                                            font.pixelSize: KelmMetrics.fontBody
                                        }
                                    }
                                }
                            }
                        }

                        Repeater {
                            model: page.view.teacherComments || []
                            delegate: ColumnLayout {
                                required property string modelData
                                Layout.fillWidth: true
                                SectionTitle { text: "Комментарий преподавателя" }
                                TextCard { objectName: "teacherComment"; text: modelData }
                            }
                        }
                        SectionTitle { visible: (page.view.teacherFiles || []).length > 0; text: "Файлы от преподавателя" }
                        Repeater {
                            model: page.view.teacherFiles || []
                            delegate: FileRow {}
                        }

                        KelmCard {
                            objectName: "attemptsCard"
                            Layout.fillWidth: true
                            contentPadding: KelmMetrics.spaceMedium
                            RowLayout {
                                width: parent.width
                                Label {
                                    objectName: "attemptsText"
                                    Layout.fillWidth: true
                                    text: page.view.attempts || ""
                                    color: KelmPalette.ink
                                    font.pixelSize: KelmMetrics.fontBody
                                    wrapMode: Text.WordWrap
                                }
                                Label {
                                    objectName: "reopenText"
                                    text: page.view.reopen || ""
                                    color: KelmPalette.blueText
                                    font.pixelSize: KelmMetrics.fontLabel
                                    font.weight: 600
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
