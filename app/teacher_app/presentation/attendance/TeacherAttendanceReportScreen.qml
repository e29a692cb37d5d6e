import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// "Сводка посещаемости" of one course: the period and the group, then per student the count
// of sessions in each status and the share attended, with a search and the CSV.
TeacherPresentation {
    id: page
    objectName: "teacherAttendanceReportScreen"

    required property TeacherAttendanceReportController controller
    appearance: controller.appearance
    readonly property bool periodPickerOpen: rangePicker.opened
    readonly property bool periodDialogOpen: periodDialog.opened

    // The month grid when it fits, else the dialog with typed dates.
    function choosePeriod() {
        if (controller.rangePickerFits(page.width, TeacherTheme.textScale))
            rangePicker.openAt(controller.firstDay, controller.lastDay, "2020-01-01", controller.today)
        else
            periodDialog.openAt(controller.firstDay, controller.lastDay)
    }

    // The student kit's picker in the teacher's light colours and font, in every look.
    KelmDateRangePicker {
        id: rangePicker
        parent: Overlay.overlay
        colors: TeacherTheme.kitColors
        font.family: TeacherTheme.fontFamily
        font.pixelSize: TeacherTheme.fonts.bodyMedium.pixelSize
        onPicked: (first, last) => page.controller.choosePeriod(first, last)
    }
    TeacherPeriodDialog {
        id: periodDialog
        check: (start, end) => page.controller.checkTypedPeriod(start, end)
        onChosen: (first, last) => page.controller.choosePeriod(first, last)
    }

    TeacherAppBar {
        id: appBar
        width: parent.width
        title: "Сводка посещаемости"
        onBack: page.StackView.view.backRequested()

        TeacherIconButton {
            objectName: "refreshAction"
            iconName: "refresh"
            tip: "Обновить сводку"
            enabled: !page.controller.busy
            onClicked: page.controller.load()
        }
    }

    Flickable {
        id: flick
        objectName: "reportList"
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
            DemoBanner {
                Layout.fillWidth: true
                visible: page.controller.demo
            }
            Text {
                objectName: "courseHeading"
                Layout.fillWidth: true
                text: page.controller.courseName
                font: TeacherTheme.fonts.headlineSmall
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "periodLine"
                Layout.fillWidth: true
                text: page.controller.periodText
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
            }
            Flow {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceSmall
                TeacherButton {
                    objectName: "periodButton"
                    enabled: !page.controller.busy
                    kind: "outlined"
                    iconName: "calendar"
                    text: "Выбрать период"
                    onClicked: page.choosePeriod()
                }
                TeacherButton {
                    objectName: "lastThirtyButton"
                    enabled: !page.controller.busy
                    kind: "text"
                    text: "Последние 30 дней"
                    onClicked: page.controller.lastThirty()
                }
            }
            TeacherDropDown {
                objectName: "group"
                Layout.fillWidth: true
                visible: page.controller.hasOptions
                enabled: !page.controller.busy
                label: "Группа"
                model: page.controller.groupItems
                textRole: "name"
                currentIndex: page.controller.groupIndex
                onActivated: index => page.controller.setGroupIndex(index)
            }
            Text {
                Layout.fillWidth: true
                text: "Учитываются завершённые занятия. Неотмеченные и уважительные причины показаны отдельно и не считаются пропусками."
                font: TeacherTheme.fonts.bodyMedium
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            ProgressBar {
                objectName: "busyBar"
                Layout.fillWidth: true
                visible: page.controller.busy
                indeterminate: visible
            }
            TeacherNotice {
                objectName: "errorNotice"
                Layout.fillWidth: true
                visible: page.controller.error !== ""
                icon: "error"
                text: page.controller.error
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            TeacherButton {
                objectName: "retryButton"
                visible: page.controller.error !== ""
                enabled: !page.controller.busy
                kind: "outlined"
                iconName: "refresh"
                text: "Повторить"
                onClicked: page.controller.load()
            }
            ColumnLayout {
                objectName: "reportBlock"
                Layout.fillWidth: true
                visible: page.controller.hasReport
                spacing: KelmMetrics.spaceMedium
                Text {
                    objectName: "summaryLine"
                    Layout.fillWidth: true
                    text: page.controller.summaryLine
                    font: TeacherTheme.fonts.titleMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                Flow {
                    Layout.fillWidth: true
                    spacing: KelmMetrics.spaceSmall
                    TeacherButton {
                        objectName: "copyButton"
                        kind: "outlined"
                        iconName: "copy"
                        text: "Копировать сводку CSV"
                        onClicked: page.controller.copy()
                    }
                    TeacherButton {
                        objectName: "saveButton"
                        kind: "outlined"
                        iconName: "download"
                        text: "Сохранить сводку CSV"
                        onClicked: page.controller.save()
                    }
                }
                TeacherSearchField {
                    objectName: "searchField"
                    Layout.fillWidth: true
                    placeholderText: "Найти студента"
                    onTextChanged: page.controller.setSearch(text)
                }
                Text {
                    objectName: "noRows"
                    Layout.fillWidth: true
                    visible: page.controller.noRows
                    text: "За этот период завершённых занятий с участниками нет."
                    font: TeacherTheme.fonts.bodyLarge
                    color: TeacherTheme.secondaryText
                    wrapMode: Text.Wrap
                }
            }

            Repeater {
                model: page.controller.rows
                delegate: TeacherCard {
                    id: card
                    required property var modelData
                    required property int index
                    objectName: "reportRow" + index
                    Layout.fillWidth: true
                    Accessible.role: Accessible.StaticText
                    Accessible.name: modelData.fullname + ". " + modelData.share

                    Text {
                        objectName: "rowName"
                        Layout.fillWidth: true
                        text: card.modelData.fullname
                        font: TeacherTheme.fonts.titleMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: KelmMetrics.spaceMedium
                        Repeater {
                            model: card.modelData.counts
                            Text {
                                required property string modelData
                                text: modelData
                                font: TeacherTheme.fonts.bodySmall
                                color: TeacherTheme.secondaryText
                            }
                        }
                    }
                    Text {
                        objectName: "rowShare"
                        Layout.fillWidth: true
                        text: card.modelData.share
                        font: TeacherTheme.fonts.bodyMedium
                        color: TeacherTheme.ink
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
