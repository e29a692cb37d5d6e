import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// Every element of the teacher kit on one page, under the student theme's scope of a
// look (the teacher look must not take anything from it).
KelmThemeScope {
    id: host

    required property TeacherAppearance appearance
    required property var lesson
    required property var course
    required property TeacherPendingList pendingItems
    required property TeacherPendingList pendingFailed
    required property TeacherPendingList pendingEmpty
    required property TeacherOfflineBannerController banner
    required property TeacherVersionController version
    property int section: 0
    readonly property bool textSheetOpened: textSheet.opened
    readonly property bool chooserOpened: navBar.chooserOpened

    function openTextSheet() { textSheet.open() }
    function openChooser() { navBar.openChooser() }

    TeacherPresentation {
        anchors.fill: parent
        appearance: host.appearance

        Flickable {
            id: flick
            objectName: "galleryList"
            anchors.top: parent.top
            anchors.bottom: navBar.top
            width: parent.width
            contentHeight: column.implicitHeight + 2 * KelmMetrics.spaceXLarge
            clip: true

            ColumnLayout {
                id: column
                x: KelmMetrics.spaceXLarge
                y: KelmMetrics.spaceXLarge
                width: flick.width - 2 * KelmMetrics.spaceXLarge
                spacing: TeacherTheme.cardGap

                TeacherBrand {}
                DemoBanner { Layout.fillWidth: true }
                TeacherOfflineBanner {
                    Layout.fillWidth: true
                    controller: host.banner
                }
                TeachingAction { Layout.fillWidth: true }
                TeacherSectionTitle {
                    Layout.fillWidth: true
                    text: "Ближайшие занятия"
                }
                LessonCard {
                    Layout.fillWidth: true
                    lesson: host.lesson
                }
                LessonRow {
                    objectName: "galleryLessonRow"
                    Layout.fillWidth: true
                    lesson: host.lesson
                }
                TeacherCourseCard {
                    objectName: "galleryFavourite"
                    Layout.fillWidth: true
                    course: host.course
                    favourite: true
                    togglable: true
                }
                TeacherCourseCard {
                    objectName: "galleryCourse"
                    Layout.fillWidth: true
                    course: host.course
                }
                TeacherNotice {
                    Layout.fillWidth: true
                    icon: "info"
                    text: "Отметки сохраняются на компьютере и отправляются при связи."
                }
                TeacherMaterialHtml {
                    objectName: "galleryMaterialHtml"
                    Layout.fillWidth: true
                    html: "<p>Курс по <a href=\"/mod/page/view.php?id=1\">программе</a>.</p><img alt=\"Схема\">"
                          + "<table><tr><th>Неделя</th><th>Тема</th></tr><tr><td>1</td><td>Модели</td></tr></table>"
                    linkHandler: link => {}
                }
                AsyncList {
                    objectName: "galleryPendingItems"
                    Layout.fillWidth: true
                    result: host.pendingItems
                    emptyText: "Курсов нет"
                    delegate: TeacherCourseCard {
                        required property var modelData
                        Layout.fillWidth: true
                        course: modelData
                    }
                }
                AsyncList {
                    Layout.fillWidth: true
                    result: host.pendingFailed
                    emptyText: "Курсов нет"
                }
                AsyncList {
                    Layout.fillWidth: true
                    result: host.pendingEmpty
                    emptyText: "Курсов нет"
                }
                TeacherTextPreference {
                    Layout.fillWidth: true
                    appearance: host.appearance
                }
                TeacherSearchField {
                    Layout.fillWidth: true
                    placeholderText: "Найти курс"
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceSmall
                    TeacherChoiceChip {
                        text: "Вся неделя"
                        checked: true
                    }
                    TeacherChoiceChip { text: "Пн" }
                }
                TeacherNavigationRow {
                    Layout.fillWidth: true
                    iconName: "help"
                    title: "Помощь и диагностика"
                    subtitle: "Состояние подключений и отчёт об ошибке"
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceSmall
                    TeacherButton {
                        objectName: "galleryTextSize"
                        text: "Размер текста"
                        onClicked: textSheet.open()
                    }
                    TeacherButton {
                        kind: "outlined"
                        text: "Контурная"
                    }
                    TeacherButton {
                        kind: "text"
                        text: "Текстовая"
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    TeacherSearchField {
                        objectName: "gallerySearch"
                        Layout.fillWidth: true
                        placeholderText: "Найти участника"
                    }
                    TeacherIconButton {
                        iconName: "refresh"
                        tip: "Обновить"
                    }
                }
                TeacherDropDown {
                    objectName: "galleryDropDown"
                    Layout.fillWidth: true
                    label: "Показать"
                    model: ["Все работы", "Проверено"]
                }
                TeacherAgendaCard {
                    Layout.fillWidth: true
                    item: ({ header: "Занятие · ЛАРИ · расписание", time: "Время не указано", title: host.lesson.title,
                             detail: "", lessonKind: host.lesson.kind, lessonRoom: host.lesson.room,
                             course: host.course.fullname, day: host.lesson.teacherDate })
                }
                TeacherVersionInfo {
                    Layout.fillWidth: true
                    controller: host.version
                }
            }
        }

        TeacherNavBar {
            id: navBar
            objectName: "galleryNavBar"
            anchors.bottom: parent.bottom
            width: parent.width
            current: host.section
            onChosen: index => host.section = index
        }

        TeacherTextSheet {
            id: textSheet
            appearance: host.appearance
        }

        TeacherDialog {
            objectName: "galleryDialog"
            title: "Завершить отметку?"
            contentItem: ColumnLayout {
                Text {
                    Layout.fillWidth: true
                    Layout.preferredWidth: TeacherTheme.dialogWidth
                    text: "Текст диалога"
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
            }
        }
    }
}
