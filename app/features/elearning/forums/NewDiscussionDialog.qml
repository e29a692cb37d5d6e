import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Новое обсуждение": the subject, the message and the files picked for it. Open while
// the controller says so; Escape, "Отмена" or a click outside close it (also while it
// sends: the discussion may still be created, but the page then says nothing).
KelmDialog {
    id: dialog
    objectName: "newDiscussionDialog"

    required property ForumDiscussionsController controller

    title: "Новое обсуждение"
    parent: Overlay.overlay
    width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 480, 480)
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    focus: true

    visible: controller.dialogOpen
    onAboutToShow: {
        subjectField.text = ""
        messageField.text = ""
    }
    onOpened: subjectField.forceActiveFocus(Qt.TabFocusReason)
    onClosed: controller.closeDialog()

    contentItem: ColumnLayout {
        spacing: KelmMetrics.spaceSmall

        KelmTextField {
            id: subjectField
            objectName: "subjectField"
            Layout.fillWidth: true
            Layout.preferredWidth: dialog.availableWidth
            label: "Тема"
            Accessible.name: "Тема"
        }
        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: 5 * 20 + 2 * KelmMetrics.spaceLarge // five lines
            TextArea {
                id: messageField
                objectName: "messageField"
                placeholderText: "Сообщение"
                Accessible.name: "Сообщение"
                wrapMode: TextEdit.Wrap
                color: KelmPalette.ink
                placeholderTextColor: KelmPalette.muted
                font.pixelSize: KelmMetrics.fontBodyLarge
                // The style leaves no room at the sides; the text starts where the subject's does.
                leftPadding: KelmMetrics.spaceLarge
                rightPadding: KelmMetrics.spaceLarge
                topPadding: KelmMetrics.spaceMedium
                bottomPadding: KelmMetrics.spaceMedium
                KeyNavigation.priority: KeyNavigation.BeforeItem
                KeyNavigation.tab: addFiles
                background: Rectangle {
                    radius: KelmMetrics.radiusMedium
                    color: KelmPalette.surfaceLow
                    border.width: 1.5
                    border.color: messageField.activeFocus ? KelmPalette.blueText : KelmPalette.blueSoft
                }
            }
        }
        KelmButton {
            id: addFiles
            objectName: "addFilesButton"
            text: "📎 Добавить файлы"
            kind: "text"
            enabled: !dialog.controller.submitting
            onClicked: dialog.controller.pickFiles()
        }
        Repeater {
            model: dialog.controller.dialogFiles
            delegate: RowLayout {
                id: fileRow
                objectName: "dialogFileRow"
                required property var modelData
                required property int index
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceSmall
                Label { text: "📄"; color: KelmPalette.muted }
                Label {
                    Layout.fillWidth: true
                    text: fileRow.modelData.name
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    color: KelmPalette.ink
                }
                KelmButton {
                    objectName: "removeFileButton"
                    visible: !dialog.controller.submitting
                    kind: "text"
                    text: "✕"
                    Accessible.name: "Убрать файл"
                    ToolTip.visible: hovered || visualFocus
                    ToolTip.text: "Убрать файл"
                    onClicked: dialog.controller.removeFile(fileRow.index)
                }
            }
        }
        KelmProgressBar {
            objectName: "uploadProgress"
            Layout.fillWidth: true
            visible: dialog.controller.progress >= 0
            value: Math.max(0, dialog.controller.progress)
        }
        Label {
            objectName: "uploadProgressText"
            visible: dialog.controller.progress >= 0
            text: "Загрузка: " + Math.round(Math.max(0, dialog.controller.progress) * 100) + "%"
            color: KelmPalette.muted
            font.pixelSize: KelmMetrics.fontLabel
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: KelmMetrics.spaceSmall
            KelmButton {
                objectName: "cancelButton"
                text: "Отмена"
                kind: "text"
                enabled: !dialog.controller.submitting
                onClicked: dialog.close()
            }
            KelmBusyIndicator {
                objectName: "createSpinner"
                visible: dialog.controller.submitting
                running: visible
                implicitWidth: KelmMetrics.iconSize
                implicitHeight: KelmMetrics.iconSize
            }
            KelmButton {
                objectName: "createButton"
                visible: !dialog.controller.submitting
                text: "Создать"
                onClicked: dialog.controller.create(subjectField.text, messageField.text)
            }
        }
    }
}
