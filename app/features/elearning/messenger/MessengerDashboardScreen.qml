import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Сообщения": the student's Moodle conversations, a search for Moodle users and the
// incoming contact requests. A page of its own (a notification opens it) and the portal's
// messages tab, which gives it the bar's inset below.
Item {
    id: page
    objectName: "messengerDashboardScreen"

    required property MessengerDashboardController controller
    // The space the portal's bar takes below the page.
    property real bottomInset: 0

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    Keys.onPressed: event => {
        if (event.key === Qt.Key_Escape && page.controller.searchMode) {
            page.controller.leaveSearch()
            event.accepted = true
        } else if (event.key === Qt.Key_F5) {
            page.controller.refresh()
            event.accepted = true
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.bottomMargin: page.bottomInset
        spacing: 0

        EosHero {
            id: hero
            Layout.fillWidth: true
            caption: "Переписка в ЭОС"
            title: "Сообщения"
            backLabel: "Кабинет"
            topPadding: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
            onBack: {
                if (page.StackView.view)
                    page.StackView.view.backRequested()
            }
            actions: Component {
                Row {
                    spacing: KelmMetrics.spaceSmall
                    RoundGlyphButton {
                        objectName: "requestsButton"
                        glyph: "+"
                        tip: "Запросы контактов"
                        badge: page.controller.contactRequests.length
                        onClicked: requestsDialog.open()
                    }
                    RoundGlyphButton {
                        objectName: "searchButton"
                        glyph: page.controller.searchMode ? "✕" : "⌕"
                        tip: page.controller.searchMode ? "Закрыть поиск" : "Поиск"
                        onClicked: page.controller.toggleSearch()
                    }
                }
            }

            KelmTextField {
                id: searchField
                objectName: "searchField"
                visible: page.controller.searchMode
                width: parent.width
                placeholderText: "Поиск по фамилии или имени"
                leftPadding: KelmMetrics.spaceHuge + KelmMetrics.spaceLarge
                inputMethodHints: Qt.ImhNoPredictiveText
                text: page.controller.searchText
                onTextEdited: page.controller.setSearchText(text)
                onVisibleChanged: if (visible) forceActiveFocus()
                Keys.onDownPressed: results.forceActiveFocus()
                Text {
                    anchors.left: parent.left
                    anchors.leftMargin: KelmMetrics.spaceMedium
                    anchors.verticalCenter: parent.verticalCenter
                    text: "⌕"
                    color: KelmPalette.muted
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontTitle
                }
                background: Rectangle {
                    radius: KelmMetrics.radiusMedium
                    color: KelmPalette.surface
                    KelmFocusRing { shown: searchField.activeFocus; gap: 2; radius: KelmMetrics.radiusMedium }
                }
            }
        }

        // Made anew each time it is due, so that its wait starts then.
        Loader {
            objectName: "messengerSavedNoticeSlot"
            Layout.fillWidth: true
            Layout.preferredHeight: item ? item.implicitHeight : 0
            active: page.controller.showSavedNotice
            sourceComponent: SavedMoodleNotice {
                objectName: "messengerSavedNotice"
                savedAt: page.controller.savedAt
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The conversation list ------------------------------------------------------
            Item {
                anchors.fill: parent
                visible: !page.controller.searchMode

                KelmBusyIndicator {
                    objectName: "conversationsProgress"
                    anchors.centerIn: parent
                    visible: page.controller.listState === "loading"
                    running: visible
                }
                ColumnLayout {
                    objectName: "conversationsError"
                    anchors.centerIn: parent
                    width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
                    visible: page.controller.listState === "error"
                    spacing: KelmMetrics.spaceMedium
                    Label {
                        Layout.alignment: Qt.AlignHCenter
                        text: "!"
                        color: KelmPalette.red
                        font.pixelSize: KelmMetrics.fontHeadline * 2 // the error's sign
                        font.weight: 800
                    }
                    Label {
                        objectName: "conversationsErrorText"
                        Layout.fillWidth: true
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: page.controller.errorText
                        color: KelmPalette.ink
                        font: KelmTheme.fonts.bodyLarge
                    }
                    KelmButton {
                        objectName: "retryButton"
                        Layout.alignment: Qt.AlignHCenter
                        text: "Повторить"
                        onClicked: page.controller.refresh()
                    }
                }
                MessengerEmptyNote {
                    objectName: "conversationsEmpty"
                    visible: page.controller.listState === "empty"
                    glyph: "✉"
                    text: "У вас пока нет активных диалогов"
                }
                ListView {
                    id: conversations
                    objectName: "conversationList"
                    anchors.fill: parent
                    visible: page.controller.listState === "list"
                    focus: !page.controller.searchMode
                    clip: true
                    keyNavigationEnabled: true
                    activeFocusOnTab: true
                    model: page.controller.conversations
                    boundsBehavior: Flickable.DragOverBounds
                    // Pulled down past the top and let go: refresh.
                    onDragEnded: if (verticalOvershoot < -KelmMetrics.largeControlHeight) page.controller.refresh()
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ConversationRow {
                        required property var modelData
                        required property int index
                        objectName: "conversation" + index
                        width: conversations.width
                        name: modelData.name
                        avatar: modelData.avatar
                        online: modelData.online
                        subtitle: modelData.hasMessage ? modelData.preview : "Нет сообщений"
                        subtitleItalic: !modelData.hasMessage
                        subtitleStrong: modelData.unread > 0
                        unread: modelData.unread
                        current: ListView.isCurrentItem && conversations.activeFocus
                        onClicked: page.controller.openConversation(index)
                    }
                    Keys.onReturnPressed: page.controller.openConversation(currentIndex)
                    Keys.onEnterPressed: page.controller.openConversation(currentIndex)
                }
            }

            // The search results --------------------------------------------------------
            Item {
                anchors.fill: parent
                visible: page.controller.searchMode

                KelmBusyIndicator {
                    objectName: "searchProgress"
                    anchors.centerIn: parent
                    visible: page.controller.searchLoading
                    running: visible
                }
                MessengerEmptyNote {
                    objectName: "searchHint"
                    visible: !page.controller.searchLoading && page.controller.searchText.trim() === ""
                    glyph: "⌕"
                    text: "Введите фамилию для поиска"
                }
                MessengerEmptyNote {
                    objectName: "searchNothing"
                    visible: !page.controller.searchLoading && page.controller.searchText.trim() !== ""
                             && page.controller.searchResults.length === 0
                    text: "Ничего не найдено"
                }
                ListView {
                    id: results
                    objectName: "searchResults"
                    anchors.fill: parent
                    visible: !page.controller.searchLoading && page.controller.searchResults.length > 0
                    clip: true
                    keyNavigationEnabled: true
                    activeFocusOnTab: true
                    model: page.controller.searchResults
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ConversationRow {
                        id: resultRow
                        required property var modelData
                        required property int index
                        objectName: "result" + index
                        width: results.width
                        name: modelData.name
                        avatar: modelData.avatar
                        subtitle: modelData.department
                        subtitleLines: 1
                        current: ListView.isCurrentItem && results.activeFocus
                        onClicked: page.controller.openResultProfile(index)
                        trailing: [
                            RoundGlyphButton {
                                objectName: "chatButton"
                                glyph: "✉"
                                tip: "Написать сообщение"
                                glyphColor: KelmPalette.blueText
                                fill: "transparent"
                                pressedFill: KelmPalette.blueSoft
                                onClicked: page.controller.chatWithResult(resultRow.index)
                            }
                        ]
                    }
                    Keys.onReturnPressed: page.controller.openResultProfile(currentIndex)
                    Keys.onEnterPressed: page.controller.openResultProfile(currentIndex)
                }
            }
        }
    }

    ContactRequestsDialog {
        id: requestsDialog
        controller: page.controller
    }
}
