import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One forum: the create button when the forum takes new discussions, a search over the
// loaded page, the page's discussions and the paging buttons.
TeacherPresentation {
    id: page
    objectName: "teacherForumScreen"

    required property TeacherForumController controller
    property string title: controller.forumName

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
            TeacherButton {
                objectName: "forumCreate"
                Layout.fillWidth: true
                visible: page.controller.createText !== ""
                iconName: "edit"
                text: page.controller.createText
                onClicked: page.controller.create()
            }
            TeacherSearchField {
                objectName: "forumSearch"
                Layout.fillWidth: true
                placeholderText: "Поиск на странице"
                onTextEdited: page.controller.setSearch(text)
            }
            AsyncList {
                objectName: "forumDiscussions"
                Layout.fillWidth: true
                result: page.controller.discussions
                emptyText: "Обсуждений пока нет."
                filteredText: "На этой странице ничего не найдено. Измените поиск или перейдите на другую страницу."
                shownItems: page.controller.rows
                delegate: TeacherNavigationRow {
                    required property var modelData
                    required property int index
                    objectName: "discussionRow" + index
                    Layout.fillWidth: true
                    iconName: "forum"
                    title: modelData.name
                    subtitle: modelData.subtitle
                    onClicked: page.controller.openDiscussion(index)
                }
            }
            Flow {
                Layout.fillWidth: true
                visible: page.controller.backShown || page.controller.earlierShown
                spacing: KelmMetrics.spaceMedium
                TeacherButton {
                    objectName: "forumBack"
                    visible: page.controller.backShown
                    kind: "outlined"
                    text: "Назад"
                    onClicked: page.controller.back()
                }
                TeacherButton {
                    objectName: "forumEarlier"
                    visible: page.controller.earlierShown
                    kind: "outlined"
                    text: "Более ранние"
                    onClicked: page.controller.earlier()
                }
            }
            TeacherButton {
                objectName: "forumRefresh"
                kind: "text"
                iconName: "refresh"
                text: "Обновить"
                onClicked: page.controller.reload()
            }
        }
    }
}
