import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Работы студентов": the assignment's submissions, newest first, filtered by review state
// and name; each opens for reading and grading. The submissions are the page's list.
TeacherPresentation {
    id: page
    objectName: "submissionScreen"

    required property SubmissionController controller
    property string title: "Работы студентов"

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()
        TeacherIconButton {
            objectName: "submissionsRefresh"
            iconName: "refresh"
            tip: "Обновить работы"
            onClicked: page.controller.reload()
        }
    }

    ListView {
        id: list
        objectName: "submissionList"
        readonly property real columnWidth: Math.min(TeacherTheme.contentMaxWidth, width - 2 * KelmMetrics.spaceXLarge)
        readonly property real columnX: Math.max(KelmMetrics.spaceXLarge, (width - columnWidth) / 2)

        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        spacing: TeacherTheme.cardGap
        ScrollBar.vertical: ScrollBar {}
        model: page.controller.rows

        // The header grows as its parts arrive (the banner, the grading definition).
        KelmHoldTop { view: list }

        header: ColumnLayout {
            x: list.columnX
            width: list.columnWidth
            spacing: KelmMetrics.spaceMedium

            Item { Layout.preferredHeight: KelmMetrics.spaceSmall }
            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            Text {
                objectName: "submissionAssignment"
                Layout.fillWidth: true
                text: page.controller.assignmentName
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            TeacherNotice {
                Layout.fillWidth: true
                text: "Откройте работу, чтобы прочитать ответ, подготовить оценку и отзыв. Сложные схемы оценивания доступны в Moodle."
            }
            // The grading definition button's place.
            Item {
                objectName: "submissionCriteriaPlace"
                Layout.fillWidth: true
            }
            TeacherSearchField {
                objectName: "submissionSearch"
                Layout.fillWidth: true
                placeholderText: "Найти студента"
                onTextEdited: page.controller.setSearch(text)
            }
            TeacherDropDown {
                objectName: "submissionFilter"
                Layout.fillWidth: true
                label: "Показать"
                model: page.controller.filterLabels
                currentIndex: page.controller.filterIndex
                onActivated: index => page.controller.setFilterIndex(index)
            }
            AsyncList {
                objectName: "submissionListState"
                Layout.fillWidth: true
                result: page.controller.submissions
                emptyText: "Работы пока не сданы."
            }
            Text {
                objectName: "submissionCounter"
                Layout.fillWidth: true
                visible: text !== ""
                text: page.controller.counter
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
            }
            Text {
                objectName: "submissionNoMatch"
                Layout.fillWidth: true
                Layout.bottomMargin: KelmMetrics.spaceTiny
                visible: page.controller.counter !== "" && list.count === 0
                text: "Работ с таким именем или статусом нет."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
        }

        delegate: TeacherCard {
            id: card
            required property var modelData
            required property int index
            objectName: "submission" + index
            x: list.columnX
            width: list.columnWidth

            Text {
                Layout.fillWidth: true
                text: card.modelData.name
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: card.modelData.line
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: card.modelData.status
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                visible: text !== ""
                text: card.modelData.review
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.primary
                wrapMode: Text.Wrap
            }
            TeacherButton {
                objectName: "submissionOpen" + card.index
                kind: "outlined"
                iconName: "document"
                text: "Открыть работу"
                onClicked: page.controller.openSubmission(card.index)
            }
        }
        footer: Item { height: KelmMetrics.spaceXLarge }
    }
}
