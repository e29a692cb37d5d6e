import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Данные для ассистента": the state of the cloud connection and of the one private
// document, the choice of its sections, writing it, opening it, copying the prompt for an
// assistant, switching the synchronisation off and moving the document to the trash.
// Everything shown comes from the controller; the page is bound to the session it was
// opened in.
Item {
    id: page
    objectName: "assistantExportScreen"

    required property AssistantExportController controller
    readonly property var c: controller

    // The page's icons, SVG outlines on the 24 × 24 grid.
    readonly property var outlines: ({
        "document": "M14 2H6c-1.1 0-2 .9-2 2v16c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V8l-6-6zm2 16H8v-2h8v2zm0-4H8v-2h8v2zm-3-5V3.5L18.5 9H13z",
        "link": "M3.9 12c0-1.71 1.39-3.1 3.1-3.1h4V7H7c-2.76 0-5 2.24-5 5s2.24 5 5 5h4v-1.9H7c-1.71 0-3.1-1.39-3.1-3.1zM8 13h8v-2H8v2zm9-6h-4v1.9h4c1.71 0 3.1 1.39 3.1 3.1s-1.39 3.1-3.1 3.1h-4V17h4c2.76 0 5-2.24 5-5s-2.24-5-5-5z",
        "sync": "M12 4V1L8 5l4 4V6c3.31 0 6 2.69 6 6 0 1.01-.25 1.97-.7 2.8l1.46 1.46C19.54 15.03 20 13.57 20 12c0-4.42-3.58-8-8-8zm0 14c-3.31 0-6-2.69-6-6 0-1.01.25-1.97.7-2.8L5.24 7.74C4.46 8.97 4 10.43 4 12c0 4.42 3.58 8 8 8v3l4-4-4-4v3z",
        "open": "M19 19H5V5h7V3H5c-1.11 0-2 .9-2 2v14c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2v-7h-2v7zM14 3v2h3.59l-9.83 9.83 1.41 1.41L19 6.41V10h2V3h-7z",
        "copy": "M16 1H4c-1.1 0-2 .9-2 2v14h2V3h12V1zm3 4H8c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h11c1.1 0 2-.9 2-2V7c0-1.1-.9-2-2-2zm0 16H8V7h11v14z"
    })

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Loader {
        anchors.fill: parent
        sourceComponent: page.c.route.routeIsCurrent ? content : expired
    }

    Component {
        id: expired
        ExpiredRoutePage { title: "Данные для ассистента" }
    }

    // The two questions: moving the document to the trash, and starting a new one. Either
    // acts only on the binding it was asked about.
    KelmDialog {
        id: confirmation
        objectName: "exportConfirmation"

        property bool deleting: false

        parent: Overlay.overlay
        width: Math.min(parent ? parent.width - 2 * KelmMetrics.spaceHuge : 420, 420)
        closePolicy: Popup.CloseOnEscape
        focus: true
        title: deleting ? "Удалить выгрузку?" : "Создать новый документ?"

        property Item returnFocusTo: null
        function ask(forDeleting) {
            deleting = forDeleting
            returnFocusTo = page.Window.activeFocusItem
            page.c.rememberBinding()
            open()
        }
        onOpened: {
            cancelButton.forceActiveFocus(Qt.TabFocusReason)
            cancelButton.focusReason = Qt.TabFocusReason
        }
        onClosed: {
            if (returnFocusTo)
                returnFocusTo.forceActiveFocus(Qt.TabFocusReason)
            returnFocusTo = null
        }

        contentItem: ColumnLayout {
            spacing: KelmMetrics.spaceLarge
            Label {
                objectName: "exportConfirmationText"
                Layout.fillWidth: true
                Layout.preferredWidth: confirmation.availableWidth
                wrapMode: Text.WordWrap
                color: KelmPalette.ink
                text: confirmation.deleting
                      ? "Документ «Кельмор» отправится в корзину Google Drive. Копии в существующих чатах останутся."
                      : "Прежний документ мог стать недоступным из-за настроек доступа. Он останется без изменений. Для нового документа понадобится новый промпт."
            }
            RowLayout {
                Layout.alignment: Qt.AlignRight
                spacing: KelmMetrics.spaceSmall
                KelmButton {
                    id: cancelButton
                    objectName: "exportConfirmationCancel"
                    kind: "text"
                    text: "Отмена"
                    onClicked: confirmation.close()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                KelmButton {
                    objectName: "exportConfirmationAccept"
                    text: confirmation.deleting ? "В корзину" : "Создать"
                    onClicked: {
                        const deleting = confirmation.deleting
                        confirmation.close()
                        page.c.confirmed(deleting)
                    }
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
            }
        }
    }

    component CardText: Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: KelmPalette.muted
        font.pixelSize: KelmMetrics.fontBody
    }
    component Heading: Label {
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: KelmPalette.ink
        font.pixelSize: KelmMetrics.fontBodyLarge
        font.weight: 700
    }
    component PageButton: KelmButton {
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
    }

    Component {
        id: content
        Item {
            id: body

            // A run disables every control, the one that started it too, and the keyboard
            // moves on to one that stays enabled (the back button); once the run is over
            // the keyboard goes back to the control that held it before, so that Tab and
            // Space go on from there.
            // By name too: the section rows are made anew on every change of the controller.
            property Item lastControl: null
            property string lastName: ""
            property int lastReason: Qt.OtherFocusReason
            Connections {
                target: body.Window.window
                function onActiveFocusItemChanged() {
                    const held = body.Window.activeFocusItem
                    if (page.c.busy || !held || !body.holds(held))
                        return
                    if (held.activeFocusOnTab && held.enabled) {
                        body.lastControl = held
                        body.lastName = held.objectName
                        body.lastReason = held.focusReason !== undefined ? held.focusReason : Qt.OtherFocusReason
                    } else {
                        // A card took it from a control that was disabled a moment ago.
                        Qt.callLater(body.giveKeyboardBack)
                    }
                }
            }
            readonly property bool busy: page.c.busy
            onBusyChanged: {
                if (!busy)
                    Qt.callLater(body.giveKeyboardBack)
            }
            function holds(item) {
                for (let up = item; up; up = up.parent) {
                    if (up === body)
                        return true
                }
                return false
            }
            function named(item, name) {
                if (item.objectName === name)
                    return item
                for (let i = 0; i < item.children.length; ++i) {
                    const found = body.named(item.children[i], name)
                    if (found)
                        return found
                }
                return null
            }
            function giveKeyboardBack() {
                const control = body.lastControl ? body.lastControl : body.lastName !== "" ? body.named(body, body.lastName) : null
                if (control && control.visible && control.enabled && !control.activeFocus && !page.c.busy)
                    control.forceActiveFocus(body.lastReason)
            }

            RowLayout {
                id: header
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
                anchors.leftMargin: KelmMetrics.spaceSmall
                anchors.rightMargin: KelmMetrics.spaceSmall
                z: 1
                KelmButton {
                    id: back
                    objectName: "backButton"
                    text: "Назад"
                    kind: "text"
                    onClicked: page.StackView.view.backRequested()
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                }
                Label {
                    objectName: "assistantExportTitle"
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: "Данные для ассистента"
                    color: KelmPalette.ink
                    font.pixelSize: KelmMetrics.fontTitle
                    font.weight: 800
                    elide: Text.ElideRight
                }
                Item { Layout.preferredWidth: back.implicitWidth }
            }

            Flickable {
                id: flick
                objectName: "assistantExportList"
                anchors.top: header.bottom
                anchors.bottom: parent.bottom
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, 680)
                clip: true
                boundsBehavior: Flickable.DragOverBounds
                contentWidth: width
                contentHeight: column.implicitHeight + KelmMetrics.spaceLarge + KelmTheme.barInset(page)
                ScrollBar.vertical: ScrollBar {}

                ColumnLayout {
                    id: column
                    width: parent.width
                    spacing: KelmMetrics.spaceSmall

                    // ---- status
                    KelmCard {
                        objectName: "statusCard"
                        Layout.fillWidth: true
                        contentPadding: KelmMetrics.spaceLarge
                        ColumnLayout {
                            width: parent.width
                            spacing: KelmMetrics.spaceSmall
                            RowLayout {
                                Layout.fillWidth: true
                                spacing: KelmMetrics.spaceMedium
                                KelmOutlineIcon {
                                    outline: page.outlines.document
                                    color: KelmPalette.blueText
                                }
                                Label {
                                    objectName: "exportHeadline"
                                    Layout.fillWidth: true
                                    wrapMode: Text.WordWrap
                                    text: page.c.headline
                                    color: KelmPalette.ink
                                    font.pixelSize: KelmMetrics.fontBodyLarge
                                    font.weight: 700
                                }
                            }
                            KelmProgressBar {
                                objectName: "exportProgress"
                                Layout.fillWidth: true
                                visible: page.c.busy
                                indeterminate: true
                            }
                            Label {
                                objectName: "exportUser"
                                Layout.fillWidth: true
                                visible: page.c.connected
                                text: page.c.userLabel
                                color: KelmPalette.ink
                                elide: Text.ElideRight
                                font.pixelSize: KelmMetrics.fontBody
                            }
                            CardText {
                                objectName: "exportSuccess"
                                visible: text !== ""
                                text: page.c.successText
                            }
                            CardText {
                                objectName: "exportUnavailable"
                                visible: text !== ""
                                text: page.c.unavailableText
                            }
                            Label {
                                objectName: "exportProblem"
                                Layout.fillWidth: true
                                visible: text !== ""
                                wrapMode: Text.WordWrap
                                text: page.c.problemText
                                color: KelmPalette.red
                                font.pixelSize: KelmMetrics.fontBody
                            }
                            Label {
                                objectName: "exportMessage"
                                Layout.fillWidth: true
                                visible: text !== ""
                                wrapMode: Text.WordWrap
                                text: page.c.message
                                color: KelmPalette.ink
                                font.pixelSize: KelmMetrics.fontBody
                            }
                            PageButton {
                                objectName: "changeAccountButton"
                                visible: page.c.connected
                                kind: "text"
                                text: "Сменить Google-аккаунт"
                                enabled: !page.c.busy
                                onClicked: page.c.changeAccount()
                            }
                            CardText {
                                objectName: "exportIntro"
                                visible: !page.c.connected
                                text: "Выберите, что сохранить в одном приватном Google Документе «Кельмор». Данные обновляются только по вашей команде."
                            }
                            PageButton {
                                objectName: "connectButton"
                                visible: !page.c.connected
                                iconOutline: page.outlines.link
                                text: page.c.connectText
                                enabled: page.c.connectEnabled
                                onClicked: page.c.connectAccount()
                            }
                        }
                    }

                    // ---- sections
                    KelmCard {
                        objectName: "sectionsCard"
                        Layout.fillWidth: true
                        contentPadding: KelmMetrics.spaceLarge
                        ColumnLayout {
                            width: parent.width
                            spacing: KelmMetrics.spaceSmall
                            Heading { text: "Разделы документа" }
                            Repeater {
                                model: page.c.sections
                                delegate: ColumnLayout {
                                    id: row
                                    required property var modelData
                                    required property int index
                                    Layout.fillWidth: true
                                    spacing: 0
                                    KelmCheckBox {
                                        objectName: "sectionBox" + row.index
                                        Layout.fillWidth: true
                                        text: row.modelData.title
                                        checked: row.modelData.checked
                                        enabled: page.c.sectionsEnabled
                                        onToggled: page.c.select(row.index, checked)
                                    }
                                    CardText {
                                        Layout.leftMargin: 20 + KelmMetrics.spaceMedium + 6
                                        text: row.modelData.subtitle
                                        font.pixelSize: KelmMetrics.fontLabel
                                    }
                                }
                            }
                            CardText {
                                Layout.topMargin: KelmMetrics.spaceSmall
                                text: "Обновление заменит содержимое документа. Отключённые разделы исчезнут из текущей версии. В истории Google и предыдущих чатах они могут сохраниться."
                                font.pixelSize: KelmMetrics.fontLabel
                            }
                            PageButton {
                                objectName: "mainButton"
                                text: page.c.mainText
                                iconOutline: page.c.missing ? "" : page.outlines.sync
                                enabled: page.c.mainEnabled
                                onClicked: page.c.missing ? confirmation.ask(false) : page.c.update()
                            }
                        }
                    }

                    // ---- use with the assistant
                    KelmCard {
                        objectName: "assistantCard"
                        Layout.fillWidth: true
                        contentPadding: KelmMetrics.spaceLarge
                        ColumnLayout {
                            width: parent.width
                            spacing: KelmMetrics.spaceSmall
                            Heading { text: "Использовать с ассистентом" }
                            Flow {
                                Layout.fillWidth: true
                                spacing: KelmMetrics.spaceSmall
                                PageButton {
                                    objectName: "openButton"
                                    kind: "outlined"
                                    iconOutline: page.outlines.open
                                    text: "Открыть документ"
                                    enabled: page.c.openEnabled
                                    onClicked: page.c.openDocument()
                                }
                                PageButton {
                                    objectName: "copyButton"
                                    kind: "tonal"
                                    iconOutline: page.outlines.copy
                                    text: "Скопировать промпт"
                                    enabled: page.c.copyEnabled
                                    onClicked: page.c.copyPrompt()
                                }
                            }
                            CardText {
                                objectName: "promptHint"
                                visible: page.c.promptHint
                                text: "Промпт станет доступен после первой успешной записи в документ."
                            }
                            CardText {
                                text: "Подключение Drive в «Кельморе» не подключает его к ChatGPT или другому ассистенту. Если ассистент поддерживает Google Drive, подключите там аккаунт с доступом к документу и вставьте промпт. Публичный доступ не нужен."
                                font.pixelSize: KelmMetrics.fontLabel
                            }
                        }
                    }

                    // ---- footer
                    ColumnLayout {
                        objectName: "exportFooter"
                        Layout.fillWidth: true
                        visible: page.c.connected
                        spacing: KelmMetrics.spaceTiny
                        PageButton {
                            objectName: "disconnectButton"
                            Layout.alignment: Qt.AlignHCenter
                            kind: "text"
                            text: "Отключить синхронизацию"
                            enabled: !page.c.busy
                            onClicked: page.c.disconnectSync()
                        }
                        Label {
                            Layout.fillWidth: true
                            horizontalAlignment: Text.AlignHCenter
                            text: "Документ останется на Диске."
                            color: KelmPalette.muted
                            font.pixelSize: KelmMetrics.fontLabel
                        }
                        PageButton {
                            objectName: "deleteButton"
                            Layout.alignment: Qt.AlignHCenter
                            kind: "text"
                            foregroundColor: KelmPalette.red
                            text: "Удалить выгрузку"
                            enabled: page.c.deleteEnabled
                            onClicked: confirmation.ask(true)
                        }
                    }
                }
            }
        }
    }
}
