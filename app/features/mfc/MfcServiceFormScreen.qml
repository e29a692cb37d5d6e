import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The form of one service of the service centre: an editor per field, then "Сохранить
// черновик" and "Отправить". Fields are checked only when saving or sending; once the
// draft exists its fields are locked, since the saved draft is what a send sends.
Item {
    id: page
    objectName: "mfcServiceFormScreen"

    required property MfcServiceFormController controller

    readonly property bool locked: controller.draftId !== ""
    // The content keeps a readable width on a wide window.
    readonly property real contentWidth: Math.min(width, 720)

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
        ExpiredRoutePage {
            title: page.controller.title
        }
    }

    Component {
        id: content

        Item {
            id: formPage
            // Once the application is sent the form has nothing left to do, and the buttons
            // that held the keyboard are off for good: it goes to "Назад", with its ring. The
            // question is still closing when the answer comes quickly; its close would hand
            // the keyboard back to the page, so "Назад" takes it when the question has gone.
            function focusBackWhenSent() {
                if (page.controller.sent && !confirm.visible)
                    backButton.forceActiveFocus(Qt.TabFocusReason)
            }
            Connections {
                target: page.controller
                function onStateChanged() { formPage.focusBackWhenSent() }
            }
            Connections {
                target: confirm
                function onClosed() { formPage.focusBackWhenSent() }
            }

            RowLayout {
                id: header
                anchors.top: parent.top
                anchors.horizontalCenter: parent.horizontalCenter
                width: page.contentWidth - KelmMetrics.spaceSmall - KelmMetrics.spaceLarge
                anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
                spacing: KelmMetrics.spaceTiny

                KelmButton {
                    id: backButton
                    objectName: "backButton"
                    text: "Назад"
                    kind: "text"
                    onClicked: page.StackView.view.backRequested()
                }
                Label {
                    objectName: "mfcFormTitle"
                    Layout.fillWidth: true
                    text: page.controller.title
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontTitle
                    font.weight: 800
                    elide: Text.ElideRight
                }
            }

            Item {
                id: body
                anchors.top: header.bottom
                anchors.topMargin: KelmMetrics.spaceSmall
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom

                KelmBusyIndicator {
                    objectName: "mfcFormProgress"
                    anchors.centerIn: parent
                    visible: page.controller.status === "loading"
                    running: visible
                }

                MfcErrorView {
                    objectName: "mfcFormError"
                    anchors.fill: parent
                    visible: page.controller.status === "error"
                    message: page.controller.error
                }

                Flickable {
                    id: flick
                    objectName: "mfcForm"
                    anchors.fill: parent
                    visible: page.controller.status === "data"
                    contentWidth: width
                    contentHeight: form.implicitHeight
                    clip: true
                    ScrollBar.vertical: ScrollBar {}

                    Column {
                        id: form
                        x: (flick.width - width) / 2
                        width: page.contentWidth - 2 * KelmMetrics.spaceLarge
                        topPadding: KelmMetrics.spaceLarge
                        bottomPadding: KelmMetrics.spaceLarge

                        Label {
                            width: parent.width
                            text: "Форма заявления"
                            color: KelmPalette.ink
                            font: KelmTheme.fonts.titleLarge
                            wrapMode: Text.Wrap
                        }
                        Item { width: 1; height: KelmMetrics.spaceSmall }
                        Label {
                            width: parent.width
                            text: "Заполните форму. Документы курса и портфолио сами не прикрепляются."
                            color: KelmPalette.muted
                            font: KelmTheme.fonts.bodyMedium
                            wrapMode: Text.Wrap
                        }
                        Item { width: 1; height: KelmMetrics.spaceLarge }

                        Repeater {
                            model: page.controller.fields
                            delegate: MfcFormField {
                                width: form.width
                                controller: page.controller
                                locked: page.locked
                                onFocusedChanged: {
                                    if (focused)
                                        page.ensureVisible(flick, this)
                                }
                            }
                        }

                        Label {
                            objectName: "mfcNoFields"
                            visible: page.controller.fields.length === 0
                            width: parent.width
                            padding: KelmMetrics.spaceLarge
                            text: "Для этой услуги дополнительных полей нет."
                            color: KelmPalette.muted
                            font: KelmTheme.fonts.bodyMedium
                            wrapMode: Text.Wrap
                        }
                        Label {
                            objectName: "mfcBlockedNotice"
                            visible: page.controller.blocked
                            width: parent.width
                            topPadding: KelmMetrics.spaceSmall
                            text: "Для этой услуги есть поля, которые приложение пока не может заполнить. Сохранение отключено."
                            color: KelmTheme.current.scheme.error
                            font: KelmTheme.fonts.bodyMedium
                            wrapMode: Text.Wrap
                        }
                        Item { width: 1; height: KelmMetrics.spaceLarge }
                        Label {
                            objectName: "mfcDraftLine"
                            visible: page.locked
                            width: parent.width
                            text: "Черновик сохранён: " + page.controller.draftId
                            color: KelmPalette.blueText
                            font: KelmTheme.fonts.bodyMedium
                            wrapMode: Text.WrapAnywhere
                        }
                        Label {
                            objectName: "mfcLockedLine"
                            visible: page.locked && !page.controller.sent
                            width: parent.width
                            topPadding: KelmMetrics.spaceTiny
                            text: "Поля больше не меняются: отправлен будет сохранённый черновик."
                            color: KelmPalette.muted
                            font: KelmTheme.fonts.bodySmall
                            wrapMode: Text.Wrap
                        }
                        Item { width: 1; height: KelmMetrics.spaceSmall }
                        RowLayout {
                            width: parent.width
                            spacing: KelmMetrics.spaceSmall
                            KelmButton {
                                id: saveButton
                                objectName: "mfcSave"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                kind: "outlined"
                                text: "Сохранить черновик"
                                enabled: !page.controller.busy && !page.controller.sent
                                onClicked: page.controller.save(false)
                                Keys.onReturnPressed: clicked()
                                Keys.onEnterPressed: clicked()
                            }
                            KelmButton {
                                objectName: "mfcSend"
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                kind: "filled"
                                text: "Отправить"
                                enabled: !page.controller.busy && !page.controller.sent
                                onClicked: page.controller.save(true)
                                Keys.onReturnPressed: clicked()
                                Keys.onEnterPressed: clicked()
                            }
                        }
                    }
                }
            }
        }
    }

    function ensureVisible(flick, item) {
        const top = item.mapToItem(flick.contentItem, 0, 0).y
        if (top < flick.contentY)
            flick.contentY = top
        else if (top + item.height > flick.contentY + flick.height)
            flick.contentY = Math.min(top, flick.contentHeight - flick.height)
    }

    Connections {
        target: page.controller
        function onConfirmSendRequested() { confirm.open() }
    }

    KelmDialog {
        id: confirm
        objectName: "mfcConfirmSend"
        parent: Overlay.overlay
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 400, 400)
        closePolicy: Popup.CloseOnEscape
        focus: true
        title: "Отправить заявление?"
        onOpened: cancelButton.forceActiveFocus(Qt.TabFocusReason)

        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceLarge
            Label {
                Layout.fillWidth: true
                Layout.preferredWidth: confirm.availableWidth
                wrapMode: Text.WordWrap
                color: KelmPalette.ink
                text: "После отправки заявление будет передано в МФЦ. Проверьте данные перед продолжением."
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: KelmMetrics.spaceSmall
                KelmButton {
                    id: cancelButton
                    objectName: "mfcConfirmCancel"
                    kind: "text"
                    text: "Отмена"
                    onClicked: confirm.close()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                KelmButton {
                    objectName: "mfcConfirmSendButton"
                    text: "Отправить"
                    onClicked: {
                        confirm.close()
                        page.controller.confirmSend()
                    }
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
        }
    }
}
