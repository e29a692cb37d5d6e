import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One Moodle conversation: the title with the other user, the messages drawn from the
// bottom (newest at the bottom edge), the saved-copy band after a failed refresh, and the
// composer: Enter sends, Shift+Enter starts a new line. The centred spinner only stands in
// for an empty body; over messages a small one in the title bar shows the work.
Item {
    id: page
    objectName: "chatScreen"

    required property ChatController controller

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    // The keyboard goes to the composer: the one the navigator gives the page when it
    // comes up (and when a page above it goes), and after a message is sent.
    onActiveFocusChanged: if (activeFocus) composer.forceActiveFocus()
    StackView.onActivated: Qt.callLater(takeKeyboard)
    function takeKeyboard() {
        let holder = page.Window.activeFocusItem
        while (holder && holder !== page)
            holder = holder.parent
        if (!holder)
            composer.forceActiveFocus()
    }

    Connections {
        target: page.controller
        function onDraftReplaced(text) {
            composer.text = text
            composer.cursorPosition = composer.length
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
        spacing: 0

        RowLayout {
            objectName: "chatBar"
            Layout.fillWidth: true
            Layout.leftMargin: KelmMetrics.spaceSmall
            Layout.rightMargin: KelmMetrics.spaceSmall
            spacing: KelmMetrics.spaceSmall
            KelmButton {
                objectName: "backButton"
                text: "Назад"
                kind: "text"
                onClicked: page.StackView.view.backRequested()
            }
            PersonAvatar {
                objectName: "chatAvatar"
                Layout.preferredWidth: KelmMetrics.iconSize + KelmMetrics.spaceMedium
                Layout.preferredHeight: KelmMetrics.iconSize + KelmMetrics.spaceMedium
                source: page.controller.avatar
                name: page.controller.title
            }
            Label {
                objectName: "chatTitle"
                Layout.fillWidth: true
                Layout.leftMargin: KelmMetrics.spaceTiny
                text: page.controller.title
                color: KelmPalette.ink
                font.pixelSize: KelmMetrics.fontBodyLarge
                font.weight: 700
                elide: Text.ElideRight
            }
            // Work going on behind what is shown: small, beside the refresh, never over the messages.
            Item {
                Layout.preferredWidth: KelmMetrics.iconSize
                Layout.preferredHeight: KelmMetrics.iconSize
                KelmBusyIndicator {
                    objectName: "chatBusy"
                    anchors.fill: parent
                    padding: 0
                    running: page.controller.busy && page.controller.body === "list"
                }
            }
            RoundGlyphButton {
                objectName: "refreshButton"
                glyph: "↻"
                tip: "Обновить сообщения"
                glyphColor: KelmPalette.blueText
                fill: "transparent"
                pressedFill: KelmPalette.blueSoft
                onClicked: page.controller.refresh()
            }
            RoundGlyphButton {
                objectName: "profileButton"
                visible: page.controller.hasOtherUser
                glyph: "i"
                tip: "Профиль"
                glyphColor: KelmPalette.blueText
                fill: "transparent"
                pressedFill: KelmPalette.blueSoft
                onClicked: page.controller.openProfile()
            }
        }

        Loader {
            objectName: "chatSavedNoticeSlot"
            Layout.fillWidth: true
            Layout.topMargin: KelmMetrics.spaceSmall
            Layout.preferredHeight: item ? item.implicitHeight : 0
            active: page.controller.showSavedNotice
            sourceComponent: SavedMoodleNotice {
                objectName: "chatSavedNotice"
                savedAt: page.controller.savedAt
                message: "Сохранённые сообщения. Для новых сообщений и отправки нужна сеть."
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            KelmBusyIndicator {
                objectName: "chatProgress"
                anchors.centerIn: parent
                visible: page.controller.body === "loading" || page.controller.body === "messagesLoading"
                running: visible
            }
            Label {
                objectName: "chatBodyText"
                anchors.centerIn: parent
                width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
                visible: text !== ""
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: page.controller.bodyText
                color: page.controller.body === "error" || page.controller.body === "messagesError"
                       ? KelmPalette.red : KelmPalette.muted
                font: KelmTheme.fonts.bodyLarge
            }
            ListView {
                id: list
                objectName: "messageList"
                anchors.fill: parent
                visible: page.controller.body === "list"
                verticalLayoutDirection: ListView.BottomToTop
                clip: true
                spacing: KelmMetrics.spaceSmall
                topMargin: KelmMetrics.spaceSmall
                bottomMargin: KelmMetrics.spaceSmall
                activeFocusOnTab: true
                keyNavigationEnabled: true
                model: page.controller.messages
                ScrollBar.vertical: ScrollBar {}
                // The oldest end is the top: how far is it still?
                onContentYChanged: page.controller.scrolled(contentY - originY + topMargin)
                Keys.onReturnPressed: page.controller.copy(currentIndex)
                Keys.onEnterPressed: page.controller.copy(currentIndex)
                delegate: ChatBubble {
                    required property var modelData
                    required property int index
                    objectName: "bubble" + index
                    width: list.width
                    maxBubbleWidth: list.width * 0.75
                    text: modelData.text
                    time: modelData.time
                    own: modelData.own
                    pending: modelData.pending
                    current: ListView.isCurrentItem && list.activeFocus
                    onTapped: page.controller.copy(index)
                }
                footer: Item {
                    width: list.width
                    height: page.controller.loadingOlder ? KelmMetrics.controlHeight : 0
                    KelmBusyIndicator {
                        objectName: "olderProgress"
                        anchors.centerIn: parent
                        visible: page.controller.loadingOlder
                        running: visible
                    }
                }
            }
        }

        RowLayout {
            objectName: "composerRow"
            Layout.fillWidth: true
            Layout.margins: KelmMetrics.spaceSmall
            spacing: KelmMetrics.spaceSmall

            ScrollView {
                Layout.fillWidth: true
                // One to four lines.
                Layout.preferredHeight: Math.min(composer.implicitHeight, composer.lineHeight * 4 + composer.topPadding + composer.bottomPadding)
                TextArea {
                    id: composer
                    objectName: "composer"
                    readonly property real lineHeight: Math.max(1, contentHeight / Math.max(1, lineCount))
                    focus: true
                    placeholderText: "Сообщение..."
                    placeholderTextColor: KelmPalette.muted
                    color: KelmPalette.ink
                    wrapMode: TextEdit.Wrap
                    font.pixelSize: KelmMetrics.fontBodyLarge
                    leftPadding: KelmMetrics.spaceLarge
                    rightPadding: KelmMetrics.spaceLarge
                    topPadding: KelmMetrics.spaceMedium
                    bottomPadding: KelmMetrics.spaceMedium
                    onTextChanged: page.controller.setDraft(text)
                    // Tab goes on to the send button and Shift+Tab back to the messages, as
                    // everywhere else; a message has no use for a tab character.
                    // (No KeyNavigation.backtab: it would point the previous control's Tab here.)
                    KeyNavigation.priority: KeyNavigation.BeforeItem
                    KeyNavigation.tab: sendButton
                    Keys.onBacktabPressed: event => {
                        composer.nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        event.accepted = true
                    }
                    // Only the main Enter key, pressed (not repeated), without Shift, sends; with
                    // Shift it breaks the line (a plain line feed, not the editor's own separator).
                    Keys.onPressed: event => {
                        if (event.key !== Qt.Key_Return || event.isAutoRepeat)
                            return
                        event.accepted = true
                        if (event.modifiers & Qt.ShiftModifier)
                            composer.insert(composer.cursorPosition, "\n")
                        else
                            page.controller.send()
                    }
                    // The ring lies inside the field: the scroll view clips whatever stands out.
                    background: Rectangle {
                        radius: KelmMetrics.radiusPanel
                        color: KelmPalette.surface
                        KelmFocusRing { shown: composer.activeFocus; gap: 0; radius: KelmMetrics.radiusPanel }
                    }
                }
            }
            RoundGlyphButton {
                id: sendButton
                objectName: "sendButton"
                Layout.alignment: Qt.AlignBottom
                implicitWidth: KelmMetrics.controlHeight
                implicitHeight: KelmMetrics.controlHeight
                glyph: page.controller.sending ? "" : "➤"
                tip: "Отправить"
                glyphColor: KelmPalette.onBlue
                fill: KelmPalette.blue
                pressedFill: KelmPalette.blueBright
                onClicked: {
                    page.controller.send()
                    composer.forceActiveFocus()
                }
                KelmBusyIndicator {
                    objectName: "sendProgress"
                    anchors.centerIn: parent
                    width: KelmMetrics.iconSize
                    height: KelmMetrics.iconSize
                    padding: 0
                    visible: page.controller.sending
                    running: visible
                }
            }
        }
    }
}
