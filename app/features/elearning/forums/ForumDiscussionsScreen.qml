import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One forum's discussions as cards; online, the round button starts a new discussion.
Item {
    id: page
    objectName: "forumDiscussionsScreen"

    required property ForumDiscussionsController controller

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
        objectName: "forumSavedNoticeSlot"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: item && item.shown ? KelmMetrics.spaceSmall : 0
        height: item ? item.implicitHeight : 0
        active: page.controller.saved
        sourceComponent: SavedMoodleNotice {
            objectName: "forumSavedNotice"
            savedAt: page.controller.savedAt
            delay: 0
        }
    }

    Item {
        anchors.top: savedNotice.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom

        ForumStateView {
            anchors.fill: parent
            loading: page.controller.loading
            error: page.controller.error
            empty: page.controller.discussions.length === 0
            emptyText: "В этом форуме пока нет обсуждений"
            onRetry: page.controller.reload()
        }

        ListView {
            id: list
            objectName: "discussionList"
            anchors.fill: parent
            visible: !page.controller.loading && page.controller.error.length === 0 && count > 0
            model: page.controller.discussions
            clip: true
            focus: true
            activeFocusOnTab: true
            keyNavigationEnabled: true
            topMargin: KelmMetrics.spaceSmall
            bottomMargin: KelmMetrics.spaceSmall + 80 + KelmTheme.barInset(page)
            ScrollBar.vertical: ScrollBar {}
            // The list holds the keyboard: arrows move along the cards, Enter or Space opens
            // the current one.
            Keys.onReturnPressed: page.controller.openDiscussion(currentIndex)
            Keys.onEnterPressed: page.controller.openDiscussion(currentIndex)
            Keys.onSpacePressed: page.controller.openDiscussion(currentIndex)
            // Pulled down past its top: loads again.
            onDragEnded: if (contentY < originY - topMargin - 64) page.controller.reload()

            delegate: KelmCard {
                id: card
                objectName: "discussionCard"
                required property var modelData
                required property int index
                width: ListView.view.width
                contentPadding: KelmMetrics.spaceMedium
                focusPolicy: Qt.NoFocus
                Accessible.name: modelData.title
                Accessible.role: Accessible.ListItem
                // The author's button taking the keyboard makes its card the current one, so
                // that arrows go on from there and Enter opens the card that is marked.
                onActiveFocusChanged: if (activeFocus) list.currentIndex = card.index
                background: Rectangle {
                    radius: KelmMetrics.radiusCard
                    color: cardArea.containsMouse ? KelmPalette.surfaceLow : KelmPalette.surface
                    KelmFocusRing {
                        // Only while the card itself holds the keyboard, not its author's button.
                        shown: card.Window.activeFocusItem === card
                        gap: 0
                        radius: KelmMetrics.radiusCard
                    }
                }
                // On the card itself, under its content (the author's button stays on top):
                // the card (a pane) takes every press that reaches it, so an area inside the
                // background, which lies below the card, would never hear a click.
                MouseArea {
                    id: cardArea
                    parent: card
                    z: 0
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        list.currentIndex = card.index
                        page.controller.openDiscussion(card.index)
                    }
                }

                contentItem: ColumnLayout {
                    z: 1
                    spacing: KelmMetrics.spaceSmall
                    RowLayout {
                        spacing: KelmMetrics.spaceMedium
                        Layout.fillWidth: true
                        ForumAuthor {
                            Layout.fillWidth: true
                            saved: page.controller.saved
                            entry: card.modelData
                            onTapped: page.controller.openAuthor(card.index)
                        }
                        Rectangle {
                            objectName: "replyBadge"
                            visible: card.modelData.replies > 0
                            radius: height / 2
                            color: KelmPalette.blueSoft
                            implicitWidth: badgeText.implicitWidth + 2 * KelmMetrics.spaceSmall
                            implicitHeight: badgeText.implicitHeight + KelmMetrics.spaceTiny
                            Label {
                                id: badgeText
                                anchors.centerIn: parent
                                text: "💬 " + card.modelData.replies
                                color: KelmPalette.blueText
                                font.pixelSize: KelmMetrics.fontLabel
                                font.weight: 700
                            }
                        }
                    }
                    Label {
                        objectName: "discussionTitle"
                        Layout.fillWidth: true
                        text: card.modelData.title
                        wrapMode: Text.Wrap
                        color: KelmPalette.ink
                        font.pixelSize: KelmMetrics.fontBodyLarge
                        font.weight: 700
                    }
                    Label {
                        objectName: "discussionAttachments"
                        visible: card.modelData.attachments > 0
                        text: "📎 Вложений: " + card.modelData.attachments
                        color: KelmPalette.muted
                        font.pixelSize: KelmMetrics.fontLabel
                    }
                }
            }
        }
    }

    KelmFab {
        objectName: "newDiscussionButton"
        visible: !page.controller.saved
        text: "+ 💬"
        Accessible.name: "Новое обсуждение"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: KelmMetrics.spaceLarge
        anchors.bottomMargin: KelmMetrics.spaceLarge + KelmTheme.barInset(page)
        onClicked: page.controller.openDialog()
        Keys.onReturnPressed: clicked()
        Keys.onEnterPressed: clicked()
        KelmFocusRing { shown: parent.visualFocus; radius: KelmMetrics.radiusCard }
    }

    NewDiscussionDialog {
        id: dialog
        controller: page.controller
    }
}
