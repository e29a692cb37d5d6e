import QtQuick
import QtQuick.Layouts
import Kelmor

// "Сегодня": the status row, the greeting, the agenda beside (or above) the teaching
// panel, and the first three courses, favourites first.
ColumnLayout {
    id: section
    objectName: "todaySection"

    required property TeacherWorkspaceController controller
    property bool shown: true
    readonly property bool wide: width >= 820 && 17 * TeacherTheme.textScale < 25

    signal coursesChosen()
    signal attendanceChosen()

    spacing: TeacherTheme.cardGap

    onShownChanged: controller.showAgenda(shown)
    Component.onCompleted: controller.showAgenda(shown)
    Component.onDestruction: controller.showAgenda(false)

    TeacherOfflineBanner {
        Layout.fillWidth: true
        controller: section.controller.banner
    }
    Text {
        Layout.fillWidth: true
        text: "Сегодня"
        font: TeacherTheme.fonts.headlineLarge
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "todayGreeting"
        Layout.fillWidth: true
        text: "Здравствуйте, " + section.controller.displayName + "."
        font: TeacherTheme.fonts.bodyLarge
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    GridLayout {
        Layout.fillWidth: true
        columns: section.wide ? 2 : 1
        columnSpacing: KelmMetrics.spaceHuge + KelmMetrics.spaceTiny
        rowSpacing: KelmMetrics.spaceHuge
        // The seven-day agenda: made each time the section shows, gone when it is left.
        Loader {
            objectName: "agendaPanelPlace"
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            active: section.shown && section.controller.agendaShown
            sourceComponent: TeacherAgendaPanel { agenda: section.controller.agenda }
        }
        TeachingAction {
            Layout.fillWidth: !section.wide
            Layout.preferredWidth: section.wide ? 310 : -1
            Layout.alignment: Qt.AlignTop
            onAttendance: section.attendanceChosen()
            onCourses: section.coursesChosen()
        }
    }
    TeacherSectionTitle {
        Layout.fillWidth: true
        text: "Ваши курсы"
    }
    AsyncList {
        objectName: "todayCourses"
        Layout.fillWidth: true
        result: section.controller.courses
        shownItems: section.controller.todayCourses
        emptyText: "Доступные курсы не найдены."
        delegate: TeacherWorkspaceCourseCard { controller: section.controller }
    }
}
