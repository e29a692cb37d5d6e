import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Курс": the course's name, its four ways (announcements, review queue, materials,
// attendance), the assignments to grade and the participants with the group chooser and
// the search. The participants are the page's list, so a large course scrolls smoothly.
TeacherPresentation {
    id: page
    objectName: "teacherCourseScreen"

    required property TeacherCourseController controller
    property string title: "Курс"

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()
        TeacherIconButton {
            objectName: "courseRefresh"
            iconName: "refresh"
            tip: "Обновить курс"
            onClicked: page.controller.refresh()
        }
    }

    ListView {
        id: list
        objectName: "courseParticipantList"
        readonly property real columnWidth: Math.min(TeacherTheme.contentMaxWidth, width - 2 * KelmMetrics.spaceXLarge)
        readonly property real columnX: Math.max(KelmMetrics.spaceXLarge, (width - columnWidth) / 2)

        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        activeFocusOnTab: count > 0
        keyNavigationEnabled: true
        spacing: TeacherTheme.cardGap
        ScrollBar.vertical: ScrollBar {}
        model: page.controller.shownParticipants

        // The header grows as its parts arrive (the banner, the assignments to grade).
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
                objectName: "courseName"
                Layout.fillWidth: true
                text: page.controller.courseName
                font: TeacherTheme.fonts.titleLarge
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            // The course preparation (advanced tools over the offline repository).
            Loader {
                objectName: "coursePreparePlace"
                Layout.fillWidth: true
                active: page.controller.prepareShown
                visible: active
                sourceComponent: TeacherPrepareCourse {
                    controller: page.controller.preparation
                }
            }
            TeacherButton {
                objectName: "courseCommunication"
                Layout.fillWidth: true
                iconName: "announcement"
                text: "Объявления и обсуждения"
                onClicked: page.controller.openCommunication()
            }
            TeacherButton {
                objectName: "courseReviewQueue"
                Layout.fillWidth: true
                kind: "outlined"
                iconName: "checklist"
                text: "Очередь проверки"
                onClicked: page.controller.openReviewQueue()
            }
            TeacherButton {
                objectName: "courseMaterials"
                Layout.fillWidth: true
                kind: "outlined"
                iconName: "folderOpen"
                text: "Материалы и темы курса"
                onClicked: page.controller.openMaterials()
            }
            TeacherButton {
                objectName: "courseAttendance"
                Layout.fillWidth: true
                kind: "outlined"
                iconName: "personCheck"
                text: "Журнал и отметка на занятии"
                onClicked: page.controller.openAttendance()
            }
            TeacherSectionTitle {
                Layout.fillWidth: true
                text: "Задания для проверки"
            }
            AsyncList {
                objectName: "courseAssignments"
                Layout.fillWidth: true
                result: page.controller.assignments
                emptyText: "Нет заданий с правом оценивания."
            }
            ListView {
                id: assignmentList
                objectName: "courseAssignmentList"
                Layout.fillWidth: true
                Layout.preferredHeight: contentHeight
                visible: count > 0
                interactive: false
                activeFocusOnTab: false
                spacing: TeacherTheme.cardGap
                model: page.controller.assignments.state === TeacherPendingList.Ready ? page.controller.assignments.items : []
                delegate: ItemDelegate {
                    id: row
                    required property var modelData
                    required property int index
                    objectName: "courseAssignment" + index
                    width: ListView.view.width
                    focusPolicy: Qt.StrongFocus
                    padding: KelmMetrics.spaceLarge
                    Accessible.name: modelData.name
                    Keys.onReturnPressed: clicked()
                    Keys.onEnterPressed: clicked()
                    onClicked: page.controller.openAssignment(index)
                    background: Rectangle {
                        color: row.down || row.hovered ? TeacherTheme.background : TeacherTheme.surface
                        radius: TeacherTheme.cardRadius
                        border.width: 1
                        border.color: TeacherTheme.outlineLight
                        KelmFocusRing {
                            shown: row.visualFocus
                            radius: TeacherTheme.cardRadius
                            ringColor: TeacherTheme.focusRing
                        }
                    }
                    contentItem: RowLayout {
                        spacing: KelmMetrics.spaceMedium
                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: KelmMetrics.spaceHairline
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.name
                                font: TeacherTheme.fonts.titleMedium
                                color: TeacherTheme.ink
                                wrapMode: Text.Wrap
                            }
                            Text {
                                Layout.fillWidth: true
                                text: row.modelData.subtitle
                                font: TeacherTheme.fonts.bodyMedium
                                color: TeacherTheme.secondaryText
                                wrapMode: Text.Wrap
                            }
                        }
                        TeacherIcon {
                            name: "chevron"
                            color: TeacherTheme.secondaryText
                        }
                    }
                }
            }
            TeacherSectionTitle {
                Layout.fillWidth: true
                text: "Участники курса"
            }
            TeacherDropDown {
                objectName: "courseGroup"
                Layout.fillWidth: true
                visible: page.controller.groupsShown
                label: "Группа"
                model: page.controller.groups
                textRole: "name"
                currentIndex: page.controller.groupIndex
                onActivated: index => page.controller.selectGroup(page.controller.groups[index].id)
            }
            TeacherSearchField {
                objectName: "courseSearch"
                Layout.fillWidth: true
                placeholderText: "Найти участника"
                onTextEdited: page.controller.setSearch(text)
            }
            AsyncList {
                objectName: "courseParticipants"
                Layout.fillWidth: true
                result: page.controller.groupParticipants
                emptyText: "Участники не найдены."
            }
            Text {
                objectName: "courseFound"
                Layout.fillWidth: true
                Layout.bottomMargin: KelmMetrics.spaceTiny
                visible: page.controller.groupParticipants.state === TeacherPendingList.Ready
                text: "Найдено: " + list.count
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
            }
        }

        delegate: ItemDelegate {
            id: participant
            required property var modelData
            required property int index
            objectName: "courseParticipant" + index
            x: list.columnX
            width: list.columnWidth
            focusPolicy: Qt.NoFocus
            padding: KelmMetrics.spaceLarge
            Accessible.name: modelData.fullname
            background: Rectangle {
                color: TeacherTheme.surface
                radius: TeacherTheme.cardRadius
                border.width: 1
                border.color: TeacherTheme.outlineLight
                KelmFocusRing {
                    shown: list.activeFocus && participant.ListView.isCurrentItem
                    radius: TeacherTheme.cardRadius
                    ringColor: TeacherTheme.focusRing
                }
            }
            contentItem: RowLayout {
                spacing: KelmMetrics.spaceMedium
                TeacherIcon {
                    name: "person"
                    color: TeacherTheme.secondaryText
                }
                Text {
                    Layout.fillWidth: true
                    text: participant.modelData.fullname
                    font: TeacherTheme.fonts.bodyLarge
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
            }
        }
        footer: Item { height: KelmMetrics.spaceXLarge }
    }
}
