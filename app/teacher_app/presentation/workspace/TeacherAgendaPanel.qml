import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The agenda of the Today section: the heading with "О повестке" and the refresh, today's
// date, the chips "Сегодня" and "7 дней", the week's moves, the progress, the error, the
// source notice, the empty text and the cards (in week mode under a heading per day).
ColumnLayout {
    id: panel
    objectName: "teacherAgendaPanel"

    required property TeacherAgendaPanelState agenda

    spacing: KelmMetrics.spaceMedium

    RowLayout {
        Layout.fillWidth: true
        spacing: KelmMetrics.spaceSmall
        Text {
            Layout.fillWidth: true
            text: "Повестка"
            font: TeacherTheme.fonts.titleLarge
            color: TeacherTheme.ink
            Accessible.role: Accessible.Heading
        }
        TeacherIconButton {
            objectName: "agendaAbout"
            iconName: "info"
            tip: "О повестке"
            onClicked: aboutSheet.open()
        }
        TeacherIconButton {
            objectName: "agendaRefresh"
            iconName: "refresh"
            tip: "Обновить повестку"
            onClicked: panel.agenda.refreshNow()
        }
    }
    Text {
        Layout.fillWidth: true
        text: "Пары, экзамены и сроки · время московское"
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "agendaToday"
        Layout.fillWidth: true
        visible: !panel.agenda.weekMode
        text: panel.agenda.todayText
        font: TeacherTheme.fonts.titleMedium
        color: TeacherTheme.ink
    }
    Flow {
        Layout.fillWidth: true
        spacing: KelmMetrics.spaceSmall
        TeacherButton {
            objectName: "agendaChipToday"
            kind: panel.agenda.weekMode ? "outlined" : "filled"
            text: "Сегодня"
            Accessible.role: Accessible.RadioButton
            Accessible.checked: !panel.agenda.weekMode
            onClicked: panel.agenda.showToday()
        }
        TeacherButton {
            objectName: "agendaChipWeek"
            kind: panel.agenda.weekMode ? "filled" : "outlined"
            text: "7 дней"
            Accessible.role: Accessible.RadioButton
            Accessible.checked: panel.agenda.weekMode
            onClicked: panel.agenda.showWeek()
        }
    }
    RowLayout {
        Layout.fillWidth: true
        visible: panel.agenda.weekMode
        spacing: KelmMetrics.spaceSmall
        TeacherIconButton {
            objectName: "agendaPrevious"
            iconName: "chevron"
            rotation: 180
            tip: "Предыдущие 7 дней"
            onClicked: panel.agenda.move(-1)
        }
        Text {
            objectName: "agendaRange"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            text: panel.agenda.rangeText
            font: TeacherTheme.fonts.titleMedium
            color: TeacherTheme.ink
            wrapMode: Text.Wrap
        }
        TeacherIconButton {
            objectName: "agendaNext"
            iconName: "chevron"
            tip: "Следующие 7 дней"
            onClicked: panel.agenda.move(1)
        }
    }
    ProgressBar {
        objectName: "agendaProgress"
        Layout.fillWidth: true
        visible: panel.agenda.loading
        indeterminate: visible
        Accessible.name: "Обновление повестки"
    }
    Text {
        objectName: "agendaProgressText"
        Layout.fillWidth: true
        visible: panel.agenda.loading
        text: panel.agenda.progressText
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "agendaError"
        Layout.fillWidth: true
        visible: text !== ""
        text: panel.agenda.errorText
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.primary
        wrapMode: Text.Wrap
    }
    TeacherButton {
        objectName: "agendaSourceNotice"
        visible: panel.agenda.sourceNotice !== ""
        kind: "text"
        iconName: "info"
        text: panel.agenda.sourceNotice
        onClicked: sourcesSheet.open()
    }
    TeacherNotice {
        objectName: "agendaEmpty"
        Layout.fillWidth: true
        visible: panel.agenda.emptyText !== ""
        text: panel.agenda.emptyText
    }
    ListView {
        id: cards
        objectName: "agendaCards"
        Layout.fillWidth: true
        Layout.preferredHeight: contentHeight
        visible: count > 0
        interactive: false
        activeFocusOnTab: false
        spacing: TeacherTheme.cardGap
        model: panel.agenda.items
        section.property: panel.agenda.weekMode ? "day" : ""
        section.delegate: Text {
            required property string section
            width: ListView.view.width
            topPadding: KelmMetrics.spaceSmall
            bottomPadding: KelmMetrics.spaceSmall
            text: section
            font: TeacherTheme.fonts.titleMedium
            color: TeacherTheme.ink
            Accessible.role: Accessible.Heading
        }
        delegate: TeacherAgendaCard {
            required property var modelData
            required property int index
            objectName: "agendaCard" + index
            width: ListView.view.width
            item: modelData
            onOpenCourse: panel.agenda.openCourse(index)
        }
    }

    TeacherSheet {
        id: sourcesSheet
        objectName: "agendaSourcesSheet"
        parent: Overlay.overlay
        onOpened: sourcesDone.forceActiveFocus()
        contentItem: Flickable {
            id: sourcesFlick
            implicitHeight: sourcesColumn.implicitHeight
            contentHeight: sourcesColumn.implicitHeight
            clip: true
            interactive: contentHeight > height
            ColumnLayout {
                id: sourcesColumn
                width: sourcesFlick.width
                spacing: KelmMetrics.spaceMedium
                Text {
                    Layout.fillWidth: true
                    text: "Данные повестки"
                    font: TeacherTheme.fonts.headlineSmall
                    color: TeacherTheme.ink
                }
                Repeater {
                    model: panel.agenda.sources
                    delegate: ColumnLayout {
                        required property var modelData
                        Layout.fillWidth: true
                        spacing: KelmMetrics.spaceHairline
                        Text {
                            Layout.fillWidth: true
                            text: modelData.label
                            font: TeacherTheme.fonts.titleMedium
                            color: TeacherTheme.ink
                            wrapMode: Text.Wrap
                        }
                        Text {
                            objectName: "agendaSourceText"
                            Layout.fillWidth: true
                            text: modelData.text
                            font: TeacherTheme.fonts.bodyMedium
                            color: TeacherTheme.secondaryText
                            wrapMode: Text.Wrap
                        }
                    }
                }
                TeacherButton {
                    id: sourcesDone
                    Layout.fillWidth: true
                    text: "Понятно"
                    onClicked: sourcesSheet.close()
                }
            }
        }
    }

    TeacherSheet {
        id: aboutSheet
        objectName: "agendaAboutSheet"
        parent: Overlay.overlay
        onOpened: aboutDone.forceActiveFocus()
        contentItem: Flickable {
            id: aboutFlick
            implicitHeight: aboutColumn.implicitHeight
            contentHeight: aboutColumn.implicitHeight
            clip: true
            interactive: contentHeight > height
            ColumnLayout {
                id: aboutColumn
                width: aboutFlick.width
                spacing: KelmMetrics.spaceMedium
                Text {
                    Layout.fillWidth: true
                    text: "О повестке"
                    font: TeacherTheme.fonts.headlineSmall
                    color: TeacherTheme.ink
                }
                Text {
                    Layout.fillWidth: true
                    text: "Пары и экзамены приходят из ЛАРИ, события курсов — из Moodle. Время указано по Москве.\n\nСрок сдачи относится к студентам. Срок проверки показывается отдельно, если он задан в Moodle. Индивидуальные и групповые изменения сроков уточняйте в курсе.\n\nБез интернета доступны ранее сохранённые данные. Новые переносы и отмены появятся после обновления."
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                TeacherButton {
                    id: aboutDone
                    Layout.fillWidth: true
                    text: "Понятно"
                    onClicked: aboutSheet.close()
                }
            }
        }
    }
}
