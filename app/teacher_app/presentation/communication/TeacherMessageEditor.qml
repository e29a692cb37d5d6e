import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Объявление" or "Ответ студентам": the audience (or the post answered), the subject and
// the text stored as typed, the status of the draft, the preview before publication and
// the way to start again.
TeacherPresentation {
    id: page
    objectName: "teacherMessageEditor"

    required property TeacherMessageEditorController controller
    property string title: controller.title
    readonly property bool editable: !controller.busy && !controller.attempted

    appearance: controller.appearance

    // The preview opens whenever the controller waits for an answer.
    Connections {
        target: page.controller
        function onChanged() {
            if (page.controller.previewShown && !previewDialog.visible)
                previewDialog.open()
        }
    }

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()
    }

    Flickable {
        id: flick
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
            width: Math.min(850, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceMedium

            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            Text {
                Layout.fillWidth: true
                text: page.controller.courseName
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            DemoBanner {
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            TeacherDropDown {
                objectName: "message-audience-" + page.controller.selectedAudience
                Layout.fillWidth: true
                visible: !page.controller.reply
                enabled: !page.controller.busy
                label: "Кому объявление"
                model: page.controller.audiences
                textRole: "name"
                currentIndex: page.controller.audienceIndex
                onActivated: index => page.controller.selectAudience(index)
            }
            Text {
                objectName: "messageReplyLine"
                Layout.fillWidth: true
                visible: page.controller.reply
                text: page.controller.replyLine
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                text: "Тема"
                font: TeacherTheme.fonts.labelLarge
                color: TeacherTheme.secondaryText
            }
            TextField {
                id: subjectField
                objectName: "message-subject"
                Layout.fillWidth: true
                enabled: !page.controller.busy
                readOnly: page.controller.attempted
                maximumLength: 255
                leftPadding: KelmMetrics.spaceMedium
                rightPadding: KelmMetrics.spaceMedium
                text: page.controller.subject
                font: TeacherTheme.fonts.bodyLarge
                color: TeacherTheme.ink
                selectByMouse: true
                Accessible.name: "Тема"
                onTextEdited: page.controller.setSubject(text)
                background: Rectangle {
                    implicitHeight: TeacherTheme.buttonHeight
                    radius: TeacherTheme.fieldRadius
                    color: subjectField.readOnly ? TeacherTheme.background : TeacherTheme.surface
                    border.width: subjectField.activeFocus ? 2 : 1
                    border.color: subjectField.activeFocus ? TeacherTheme.primary : TeacherTheme.fieldBorder
                    KelmFocusRing {
                        shown: subjectField.activeFocus
                        radius: TeacherTheme.fieldRadius
                        ringColor: TeacherTheme.focusRing
                    }
                }
            }
            Text {
                objectName: "messageSubjectCounter"
                Layout.alignment: Qt.AlignRight
                text: subjectField.length + " / 255"
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
            }
            Text {
                text: "Текст сообщения"
                font: TeacherTheme.fonts.labelLarge
                color: TeacherTheme.secondaryText
            }
            TextArea {
                id: bodyField
                objectName: "message-body"
                Layout.fillWidth: true
                Layout.minimumHeight: 6 * font.pixelSize * 1.5 + topPadding + bottomPadding
                enabled: !page.controller.busy
                readOnly: page.controller.attempted
                text: page.controller.message
                font: TeacherTheme.fonts.bodyLarge
                color: TeacherTheme.ink
                wrapMode: TextEdit.Wrap
                padding: KelmMetrics.spaceMedium
                selectByMouse: true
                Accessible.name: "Текст сообщения"
                // Tab leaves the field; the text itself takes no tabs.
                Keys.onTabPressed: event => { nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason) }
                Keys.onBacktabPressed: event => { nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason) }
                onTextChanged: {
                    if (length > 20000)
                        remove(20000, length)
                    else
                        page.controller.setMessage(text)
                }
                background: Rectangle {
                    radius: TeacherTheme.fieldRadius
                    color: bodyField.readOnly ? TeacherTheme.background : TeacherTheme.surface
                    border.width: bodyField.activeFocus ? 2 : 1
                    border.color: bodyField.activeFocus ? TeacherTheme.primary : TeacherTheme.fieldBorder
                    KelmFocusRing {
                        shown: bodyField.activeFocus
                        radius: TeacherTheme.fieldRadius
                        ringColor: TeacherTheme.focusRing
                    }
                }
            }
            Text {
                objectName: "messageBodyCounter"
                Layout.alignment: Qt.AlignRight
                text: bodyField.length + " / 20000"
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
            }
            Text {
                objectName: "messageStatus"
                Layout.fillWidth: true
                text: page.controller.status
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            TeacherNotice {
                objectName: "messageNotice"
                Layout.fillWidth: true
                visible: page.controller.notice !== ""
                icon: "info"
                text: page.controller.notice
            }
            TeacherButton {
                objectName: "messagePreview"
                Layout.fillWidth: true
                visible: !page.controller.attempted
                enabled: page.controller.previewEnabled
                iconName: "preview"
                text: "Посмотреть перед отправкой"
                onClicked: page.controller.publish()
            }
            TeacherButton {
                objectName: "messageReset"
                Layout.fillWidth: true
                visible: page.controller.attempted
                enabled: !page.controller.busy
                kind: "outlined"
                text: page.controller.sent ? "Новое сообщение" : "Я проверил Moodle — разрешить повтор"
                onClicked: {
                    if (page.controller.sent)
                        page.controller.reset()
                    else
                        resetDialog.open()
                }
            }
            TeacherButton {
                objectName: "messageCheckForum"
                visible: !page.controller.demo
                kind: "text"
                iconName: "forum"
                text: "Проверить обсуждения"
                onClicked: page.controller.openForum()
            }
        }
    }

    TeacherDialog {
        id: previewDialog
        objectName: "previewDialog"
        title: "Опубликовать в Moodle?"
        property bool answered: false
        onAboutToShow: answered = false
        onClosed: {
            if (!answered)
                page.controller.answerPreview(false)
        }
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceMedium
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: TeacherTheme.dialogWidth
                text: page.controller.courseName
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: page.controller.forumName + " · " + page.controller.audienceLabel
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: page.controller.subject
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                Layout.maximumHeight: 320
                clip: true
                text: page.controller.message
                textFormat: Text.PlainText
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
                elide: Text.ElideRight
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: KelmMetrics.spaceSmall
                TeacherButton {
                    objectName: "previewBack"
                    focus: true
                    kind: "text"
                    text: "Вернуться"
                    onClicked: previewDialog.close()
                }
                TeacherButton {
                    objectName: "confirm-moodle-publication"
                    text: "Опубликовать"
                    onClicked: {
                        previewDialog.answered = true
                        previewDialog.close()
                        page.controller.answerPreview(true)
                    }
                }
            }
        }
    }

    TeacherDialog {
        id: resetDialog
        objectName: "resetDialog"
        title: "Проверили Moodle?"
        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceLarge
            Text {
                Layout.fillWidth: true
                Layout.preferredWidth: TeacherTheme.dialogWidth
                text: "Разрешайте повтор только если этого сообщения нет в Moodle. Иначе получится дубликат."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: KelmMetrics.spaceSmall
                TeacherButton {
                    objectName: "resetCancel"
                    focus: true
                    kind: "text"
                    text: "Отмена"
                    onClicked: resetDialog.close()
                }
                TeacherButton {
                    objectName: "resetConfirm"
                    text: "Сообщения нет"
                    onClicked: {
                        resetDialog.close()
                        page.controller.reset()
                    }
                }
            }
        }
    }
}
