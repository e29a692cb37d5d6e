import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One discussion's posts, oldest first; the opening post carries "Автор темы" and stands
// further left. Online the reply panel sits under the posts.
Item {
    id: page
    objectName: "forumPostsScreen"

    required property ForumPostsController controller

    Rectangle {
        anchors.fill: parent
        color: KelmPalette.background
    }

    ForumTopBar {
        id: header
        page: page
        title: page.controller.title
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: KelmTheme.topInset(page.parent) + KelmMetrics.spaceSmall
        anchors.leftMargin: KelmMetrics.spaceSmall
        anchors.rightMargin: KelmMetrics.spaceSmall
    }

    // A saved copy says so, and when it was stored, as the other pages over stored data do.
    Loader {
        id: savedNotice
        objectName: "discussionSavedNoticeSlot"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: item && item.shown ? KelmMetrics.spaceSmall : 0
        height: item ? item.implicitHeight : 0
        active: page.controller.saved
        sourceComponent: SavedMoodleNotice {
            objectName: "discussionSavedNotice"
            delay: 0
        }
    }

    Item {
        id: postsArea
        anchors.top: savedNotice.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: replyPanel.visible ? replyPanel.top : parent.bottom
        anchors.bottomMargin: replyPanel.visible ? 0 : KelmTheme.barInset(page)

        ForumStateView {
            anchors.fill: parent
            loading: page.controller.loading
            error: page.controller.error
            empty: page.controller.posts.length === 0
            emptyText: "Сообщений нет"
            onRetry: page.controller.reload()
        }

        ListView {
            id: list
            objectName: "postList"
            anchors.fill: parent
            visible: !page.controller.loading && page.controller.error.length === 0 && count > 0
            model: page.controller.posts
            clip: true
            activeFocusOnTab: true
            keyNavigationEnabled: true
            spacing: KelmMetrics.spaceSmall
            topMargin: KelmMetrics.spaceSmall
            bottomMargin: KelmMetrics.spaceSmall
            ScrollBar.vertical: ScrollBar {}
            onDragEnded: if (contentY < originY - topMargin - 64) page.controller.reload()

            delegate: FocusScope {
                id: slot
                objectName: "post"
                required property var modelData
                required property int index
                width: ListView.view.width
                implicitHeight: card.implicitHeight
                // A button of the post taking the keyboard makes the post the current one,
                // which brings it into view; arrows go on from there.
                onActiveFocusChanged: if (activeFocus) list.currentIndex = slot.index

                Rectangle {
                    id: card
                    objectName: "postCard"
                    x: slot.modelData.first ? 12 : 32 // replies stand under the opening post
                    width: slot.width - x - 12
                    implicitHeight: column.implicitHeight + 2 * KelmMetrics.spaceMedium
                    radius: KelmMetrics.radiusCard
                    color: KelmPalette.surface
                    KelmFocusRing {
                        objectName: "postFocusRing"
                        // The list's keyboard on this post itself, not on one of its buttons.
                        shown: slot.Window.activeFocusItem === slot
                        gap: 0
                        radius: KelmMetrics.radiusCard
                    }

                    ColumnLayout {
                        id: column
                        anchors.fill: parent
                        anchors.margins: KelmMetrics.spaceMedium
                        spacing: KelmMetrics.spaceSmall
                        RowLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceSmall
                            ForumAuthor {
                                Layout.fillWidth: true
                                saved: page.controller.saved
                                entry: slot.modelData
                                onTapped: page.controller.openAuthor(slot.index)
                            }
                            Rectangle {
                                objectName: "topicAuthorBadge"
                                visible: slot.modelData.first
                                radius: height / 2
                                color: KelmPalette.blueSoft
                                implicitWidth: badge.implicitWidth + 2 * KelmMetrics.spaceSmall
                                implicitHeight: badge.implicitHeight + KelmMetrics.spaceTiny
                                Label {
                                    id: badge
                                    anchors.centerIn: parent
                                    text: "Автор темы"
                                    color: KelmPalette.blueText
                                    font.pixelSize: KelmMetrics.fontLabel
                                    font.weight: 700
                                }
                            }
                        }
                        Label {
                            objectName: "postSubject"
                            Layout.fillWidth: true
                            visible: slot.modelData.subject.length > 0
                            text: slot.modelData.subject
                            wrapMode: Text.Wrap
                            color: KelmPalette.ink
                            font.pixelSize: KelmMetrics.fontBodyLarge
                            font.weight: 700
                        }
                        // A saved post's text shows through its saved view (images and links
                        // from the saved files only).
                        Loader {
                            objectName: "savedPostMessage"
                            Layout.fillWidth: true
                            active: !!slot.modelData.savedText
                            visible: active
                            sourceComponent: SavedActivityHtmlView {
                                content: slot.modelData.savedText
                            }
                        }
                        Text {
                            objectName: "postMessage"
                            Layout.fillWidth: true
                            visible: !slot.modelData.savedText
                            textFormat: Text.RichText
                            wrapMode: Text.Wrap
                            text: KelmPalette.linkStyle + "<style>p { margin-bottom: " + KelmMetrics.spaceSmall + "px; }</style>"
                                  + slot.modelData.html
                            color: KelmPalette.ink
                            font.pixelSize: KelmMetrics.fontBody
                            font.family: KelmTheme.fontFamily
                            onLinkActivated: link => page.controller.openLink(link)
                            HoverHandler { cursorShape: parent.hoveredLink ? Qt.PointingHandCursor : Qt.ArrowCursor }
                        }
                        // The text's links again, for the keyboard; as the author's button.
                        KelmLinkButtons {
                            Layout.fillWidth: true
                            links: slot.modelData.savedText ? [] : slot.modelData.links
                            buttonName: "postLink"
                            releasesFocus: true
                            onOpened: url => page.controller.openLink(url)
                        }
                        Label {
                            visible: slot.modelData.attachments.length > 0
                            text: "Вложения"
                            color: KelmPalette.muted
                            font.pixelSize: KelmMetrics.fontLabel
                            font.weight: 700
                        }
                        Repeater {
                            model: slot.modelData.attachments
                            delegate: AbstractButton {
                                id: fileRow
                                objectName: "attachmentRow"
                                required property var modelData
                                required property int index
                                Layout.fillWidth: true
                                focusPolicy: Qt.StrongFocus
                                hoverEnabled: true
                                Accessible.name: modelData.name
                                onClicked: page.controller.openAttachment(slot.index, index)
                                onActiveFocusChanged: if (!activeFocus) focus = false // as the author's button
                                Keys.onReturnPressed: clicked()
                                Keys.onEnterPressed: clicked()
                                padding: KelmMetrics.spaceTiny
                                background: Rectangle {
                                    radius: KelmMetrics.radiusSmall
                                    color: fileRow.hovered ? KelmPalette.surfaceLow : "transparent"
                                    KelmFocusRing { shown: fileRow.visualFocus; gap: 0 }
                                }
                                contentItem: RowLayout {
                                    spacing: KelmMetrics.spaceSmall
                                    Label { text: "📄"; color: KelmPalette.muted }
                                    ColumnLayout {
                                        Layout.fillWidth: true
                                        spacing: 0
                                        Label {
                                            Layout.fillWidth: true
                                            text: fileRow.modelData.name
                                            elide: Text.ElideMiddle
                                            maximumLineCount: 1
                                            color: KelmPalette.ink
                                        }
                                        Label {
                                            visible: fileRow.modelData.size.length > 0
                                            text: fileRow.modelData.size
                                            color: KelmPalette.muted
                                            font.pixelSize: KelmMetrics.fontLabel
                                        }
                                    }
                                    Label { text: "↗"; color: KelmPalette.blueText }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        id: replyPanel
        objectName: "replyPanel"
        visible: page.controller.replyShown
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: KelmTheme.barInset(page)
        implicitHeight: replyColumn.implicitHeight + 2 * KelmMetrics.spaceSmall
        color: KelmPalette.surface

        ColumnLayout {
            id: replyColumn
            anchors.fill: parent
            anchors.margins: KelmMetrics.spaceSmall
            spacing: KelmMetrics.spaceTiny

            Flow {
                Layout.fillWidth: true
                visible: page.controller.replyFiles.length > 0
                spacing: KelmMetrics.spaceTiny
                Repeater {
                    model: page.controller.replyFiles
                    delegate: KelmChip {
                        checkable: false
                        objectName: "replyFileChip"
                        required property var modelData
                        required property int index
                        text: modelData.name + (page.controller.sending ? "" : "  ✕")
                        Accessible.name: page.controller.sending ? modelData.name : "Убрать файл " + modelData.name
                        onClicked: page.controller.removeFile(index)
                    }
                }
            }
            KelmProgressBar {
                objectName: "replyProgress"
                Layout.fillWidth: true
                visible: page.controller.progress >= 0
                value: Math.max(0, page.controller.progress)
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceTiny
                KelmButton {
                    objectName: "attachButton"
                    kind: "text"
                    text: "📎"
                    enabled: !page.controller.sending
                    Accessible.name: "Прикрепить файлы"
                    ToolTip.visible: hovered || visualFocus
                    ToolTip.text: "Прикрепить файлы"
                    onClicked: page.controller.pickFiles()
                }
                TextArea {
                    id: replyField
                    objectName: "replyField"
                    Layout.fillWidth: true
                    placeholderText: "Написать ответ в обсуждение..."
                    Accessible.name: "Ответ"
                    wrapMode: TextEdit.Wrap
                    color: KelmPalette.ink
                    placeholderTextColor: KelmPalette.muted
                    font.pixelSize: KelmMetrics.fontBodyLarge
                    leftPadding: KelmMetrics.spaceMedium
                    rightPadding: KelmMetrics.spaceMedium
                    topPadding: KelmMetrics.spaceSmall
                    bottomPadding: KelmMetrics.spaceSmall
                    // The field's shape, and its ring while it holds the keyboard.
                    background: Rectangle {
                        radius: KelmMetrics.radiusPanel
                        color: KelmPalette.background
                        KelmFocusRing {
                            objectName: "replyFocusRing"
                            shown: replyField.activeFocus
                            gap: 0
                            radius: KelmMetrics.radiusPanel
                        }
                    }
                    Component.onCompleted: text = page.controller.replyText
                    onTextChanged: if (text !== page.controller.replyText) page.controller.replyText = text
                    Connections {
                        target: page.controller
                        function onReplyChanged() {
                            if (replyField.text !== page.controller.replyText)
                                replyField.text = page.controller.replyText
                        }
                    }
                    KeyNavigation.priority: KeyNavigation.BeforeItem
                    KeyNavigation.tab: sendButton
                }
                KelmBusyIndicator {
                    objectName: "replySpinner"
                    visible: page.controller.sending
                    running: visible
                    implicitWidth: KelmMetrics.iconSize
                    implicitHeight: KelmMetrics.iconSize
                }
                KelmButton {
                    id: sendButton
                    objectName: "sendButton"
                    visible: !page.controller.sending
                    text: "➤"
                    Accessible.name: "Отправить"
                    onClicked: page.controller.send()
                }
            }
        }
    }
}
