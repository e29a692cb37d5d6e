import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The timetable a lesson reminder opens: the reminder's day, or its whole week.
TeacherPresentation {
    id: page
    objectName: "teacherNotificationTimetableScreen"

    required property TeacherNotificationTimetableController controller
    property string title: "Расписание"

    appearance: controller.appearance

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: page.title
        onBack: page.StackView.view.backRequested()

        ToolButton {
            id: refreshButton
            objectName: "timetableRefresh"
            focusPolicy: Qt.StrongFocus
            implicitWidth: TeacherTheme.iconButtonSize
            implicitHeight: TeacherTheme.iconButtonSize
            Accessible.name: "Обновить расписание"
            TeacherToolTip {
                shown: refreshButton.hovered || refreshButton.visualFocus
                text: refreshButton.Accessible.name
            }
            Keys.onReturnPressed: clicked()
            Keys.onEnterPressed: clicked()
            onClicked: page.controller.refresh()
            contentItem: TeacherIcon {
                name: "sync"
            }
            background: Rectangle {
                radius: height / 2
                color: refreshButton.hovered ? TeacherTheme.primaryContainer : "transparent"
                KelmFocusRing {
                    shown: refreshButton.visualFocus
                    radius: height / 2
                    ringColor: TeacherTheme.focusRing
                }
            }
        }
    }

    Flickable {
        id: flick
        objectName: "timetableFlick"
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceLarge
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            x: Math.max(KelmMetrics.spaceLarge, (flick.width - width) / 2)
            y: KelmMetrics.spaceLarge
            width: Math.min(900, flick.width - 2 * KelmMetrics.spaceLarge)
            spacing: KelmMetrics.spaceMedium

            Text {
                objectName: "timetableHeading"
                Layout.fillWidth: true
                text: page.controller.heading
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
                Accessible.role: Accessible.Heading
            }
            Text {
                objectName: "timetableLogin"
                Layout.fillWidth: true
                text: page.controller.login
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            TeacherOfflineBanner {
                Layout.fillWidth: true
                controller: page.controller.banner
            }
            Text {
                Layout.fillWidth: true
                text: "Расписание с учётом доступных изменений."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            TeacherButton {
                objectName: "timetableSwitch"
                kind: "outlined"
                iconName: "calendar"
                text: page.controller.switchText
                onClicked: page.controller.switchRange()
            }
            Text {
                objectName: "timetableDayEmpty"
                Layout.fillWidth: true
                visible: page.controller.dayEmpty
                text: "На выбранный день занятий нет. Занятие могло быть перенесено или отменено."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            AsyncList {
                objectName: "timetableLessons"
                Layout.fillWidth: true
                result: page.controller.lessons
                emptyText: "На эту неделю занятий нет."
                delegate: LessonCard {
                    required property var modelData
                    Layout.fillWidth: true
                    lesson: modelData
                    visible: page.controller.weekShown || modelData.onDay
                }
            }
        }
    }
}
