import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Объявления и обсуждения": the course's forums, news first; each opens its discussions.
TeacherPresentation {
    id: page
    objectName: "teacherCommunicationScreen"

    required property TeacherCommunicationController controller
    property string title: "Объявления и обсуждения"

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
                text: page.controller.courseName
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: "Объявления и ответы появятся в том же курсе Moodle, которым пользуются студенты."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            AsyncList {
                objectName: "communicationForums"
                Layout.fillWidth: true
                result: page.controller.forums
                emptyText: "В этом курсе нет доступных форумов."
                delegate: TeacherNavigationRow {
                    required property var modelData
                    required property int index
                    objectName: "forumRow" + index
                    Layout.fillWidth: true
                    iconName: modelData.news ? "announcement" : "forum"
                    title: modelData.name
                    subtitle: modelData.subtitle
                    onClicked: page.controller.openForum(index)
                }
            }
            TeacherButton {
                objectName: "communicationRefresh"
                kind: "text"
                iconName: "refresh"
                text: "Обновить"
                onClicked: page.controller.reload()
            }
        }
    }
}
