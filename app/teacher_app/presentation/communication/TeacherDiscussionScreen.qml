import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Обсуждение": the discussion's posts, oldest first, each with "Ответить" when a public
// reply is allowed.
TeacherPresentation {
    id: page
    objectName: "teacherDiscussionScreen"

    required property TeacherDiscussionController controller
    property string title: "Обсуждение"

    appearance: controller.appearance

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
            width: Math.min(TeacherTheme.contentMaxWidth, flick.width - 2 * KelmMetrics.spaceXLarge)
            spacing: KelmMetrics.spaceMedium

            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            Text {
                Layout.fillWidth: true
                text: page.controller.discussionName
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            AsyncList {
                objectName: "discussionPosts"
                Layout.fillWidth: true
                result: page.controller.posts
                emptyText: "Сообщения недоступны."
                delegate: TeacherCard {
                    id: post
                    required property var modelData
                    required property int index
                    objectName: "postCard" + index
                    Layout.fillWidth: true
                    Text {
                        Layout.fillWidth: true
                        text: post.modelData.author
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Text {
                        objectName: "postPrivate"
                        Layout.fillWidth: true
                        visible: post.modelData.private
                        text: "Личный ответ в Moodle"
                        font: TeacherTheme.fonts.labelMedium
                        color: TeacherTheme.secondaryText
                    }
                    TextEdit {
                        Layout.fillWidth: true
                        readOnly: true
                        selectByMouse: true
                        activeFocusOnTab: false
                        textFormat: TextEdit.PlainText
                        text: post.modelData.message
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.ink
                        selectionColor: TeacherTheme.primaryContainer
                        selectedTextColor: TeacherTheme.ink
                        wrapMode: TextEdit.Wrap
                    }
                    TeacherButton {
                        objectName: "postReply" + post.index
                        visible: post.modelData.replyShown
                        kind: "text"
                        iconName: "reply"
                        text: "Ответить"
                        onClicked: page.controller.reply(post.index)
                    }
                }
            }
        }
    }
}
