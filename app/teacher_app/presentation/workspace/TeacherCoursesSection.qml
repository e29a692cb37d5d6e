import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Курсы": every course, favourites first, with the search and "Только избранные".
ColumnLayout {
    id: section
    objectName: "coursesSection"

    required property TeacherWorkspaceController controller

    spacing: TeacherTheme.cardGap

    Text {
        Layout.fillWidth: true
        text: "Ваши курсы"
        font: TeacherTheme.fonts.headlineMedium
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        text: "Материалы, задания и посещаемость."
        font: TeacherTheme.fonts.bodyLarge
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    TeacherSearchField {
        objectName: "courseSearch"
        Layout.fillWidth: true
        placeholderText: "Найти курс"
        text: section.controller.courseSearch
        onTextEdited: section.controller.courseSearch = text
    }
    TeacherSwitchRow {
        objectName: "onlyFavourites"
        Layout.fillWidth: true
        title: "Только избранные"
        checked: section.controller.onlyFavourites
        onClicked: section.controller.onlyFavourites = !section.controller.onlyFavourites
    }
    AsyncList {
        objectName: "courseList"
        Layout.fillWidth: true
        result: section.controller.courses
        shownItems: section.controller.shownCourses
        emptyText: "Доступные курсы не найдены."
        filteredText: "Подходящих курсов нет. Измените поиск или фильтр."
        delegate: TeacherWorkspaceCourseCard { controller: section.controller }
    }
}
