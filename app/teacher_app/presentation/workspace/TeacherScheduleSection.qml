import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Расписание": the week with its moves, the search and the day chips, its lessons, and
// the exams of the study year (no filter applies to them).
ColumnLayout {
    id: section
    objectName: "scheduleSection"

    required property TeacherWorkspaceController controller
    readonly property var days: ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"]

    spacing: TeacherTheme.cardGap

    TeacherOfflineBanner {
        Layout.fillWidth: true
        controller: section.controller.banner
    }
    // Four weeks saved ahead (advanced tools over the offline repository).
    Loader {
        objectName: "schedulePreparePlace"
        Layout.fillWidth: true
        active: section.controller.preparationShown
        visible: active
        sourceComponent: TeacherPrepareSchedule {
            controller: section.controller.preparation
        }
    }
    Text {
        Layout.fillWidth: true
        text: "Расписание"
        font: TeacherTheme.fonts.headlineMedium
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "weekTitle"
        Layout.fillWidth: true
        text: section.controller.weekTitle
        font: TeacherTheme.fonts.bodyLarge
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    Flow {
        Layout.fillWidth: true
        spacing: KelmMetrics.spaceSmall
        TeacherButton {
            objectName: "previousWeek"
            kind: "outlined"
            iconName: "chevronLeft"
            text: "Предыдущая"
            onClicked: section.controller.previousWeek()
        }
        TeacherButton {
            objectName: "nextWeek"
            kind: "outlined"
            iconName: "chevron"
            text: "Следующая"
            onClicked: section.controller.nextWeek()
        }
        TeacherButton {
            objectName: "thisWeek"
            kind: "outlined"
            text: "Текущая неделя"
            onClicked: section.controller.currentWeek()
        }
    }
    TeacherSearchField {
        objectName: "lessonSearch"
        Layout.fillWidth: true
        placeholderText: "Предмет, группа или аудитория"
        text: section.controller.lessonSearch
        onTextEdited: section.controller.lessonSearch = text
    }
    Flow {
        Layout.fillWidth: true
        spacing: KelmMetrics.spaceSmall
        TeacherChoiceChip {
            objectName: "day0"
            text: "Вся неделя"
            checked: section.controller.dayFilter === 0
            onClicked: section.controller.dayFilter = 0
        }
        Repeater {
            model: section.days
            delegate: TeacherChoiceChip {
                required property var modelData
                required property int index
                objectName: "day" + (index + 1)
                text: modelData
                checked: section.controller.dayFilter === index + 1
                onClicked: section.controller.dayFilter = index + 1
            }
        }
    }
    AsyncList {
        objectName: "lessonList"
        Layout.fillWidth: true
        result: section.controller.lessons
        shownItems: section.controller.shownLessons
        emptyText: "На этой неделе занятия не найдены."
        filteredText: "По выбранным условиям занятий нет."
        delegate: LessonRow {
            required property var modelData
            Layout.fillWidth: true
            lesson: modelData
        }
    }
    TeacherSectionTitle {
        Layout.fillWidth: true
        text: "Экзамены учебного года"
    }
    AsyncList {
        objectName: "examList"
        Layout.fillWidth: true
        result: section.controller.exams
        emptyText: "Экзамены не найдены."
        delegate: LessonRow {
            required property var modelData
            Layout.fillWidth: true
            lesson: modelData
        }
    }
}
