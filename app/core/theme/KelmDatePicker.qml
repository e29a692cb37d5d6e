import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A date picker in Russian: a month grid, Monday first, with the months before the
// first and after the last selectable date out of reach, under an optional line saying
// what the date is for. Reports the picked day.
KelmDialog {
    id: picker
    objectName: "datePicker"

    // {year, month, day} maps.
    property var first: ({ year: 2000, month: 1, day: 1 })
    property var last: ({ year: 2100, month: 12, day: 31 })
    property int year: 2000
    property int month: 1
    property int day: 1
    property int shownYear: year
    property int shownMonth: month
    property string hint

    signal picked(int year, int month, int day)

    readonly property var monthNames: ["Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль",
                                       "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"]

    function openAt(initial, from, to) {
        first = from; last = to
        year = initial.year; month = initial.month; day = initial.day
        shownYear = year; shownMonth = month
        open()
    }
    function key(y, m, d) { return y * 10000 + m * 100 + d }
    function selectable(y, m, d) {
        const k = key(y, m, d)
        return k >= key(first.year, first.month, first.day) && k <= key(last.year, last.month, last.day)
    }
    // Moves the chosen day by `days`, within the selectable dates, and shows its month.
    function moveDay(days) {
        const d = new Date(year, month - 1, day + days)
        if (!selectable(d.getFullYear(), d.getMonth() + 1, d.getDate()))
            return
        year = d.getFullYear(); month = d.getMonth() + 1; day = d.getDate()
        shownYear = year; shownMonth = month
    }
    // The same day of the neighbouring month (its last day when shorter).
    function moveDayByMonth(delta) {
        const target = new Date(year, month - 1 + delta, 1)
        const length = new Date(target.getFullYear(), target.getMonth() + 1, 0).getDate()
        const d = new Date(target.getFullYear(), target.getMonth(), Math.min(day, length))
        moveDay(Math.round((d - new Date(year, month - 1, day)) / 86400000))
    }
    function moveMonth(delta) {
        let m = shownMonth + delta, y = shownYear
        if (m < 1) { m = 12; y -= 1 }
        if (m > 12) { m = 1; y += 1 }
        shownMonth = m; shownYear = y
    }

    // Takes the keys while open: arrows move the day, Page Up and Page Down the month,
    // Enter picks it, Escape cancels.
    focus: true
    // Opened from a text field, the field would keep the keyboard: the grid takes it.
    onOpened: keys.forceActiveFocus()
    onAccepted: picked(year, month, day)
    footer: DialogButtonBox {
        padding: KelmMetrics.spaceMedium
        KelmButton {
            objectName: "pickerCancel"
            kind: "text"
            text: "Отмена"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        KelmButton {
            objectName: "pickerOk"
            kind: "text"
            text: "Выбрать"
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    ColumnLayout {
        id: keys
        objectName: "pickerKeys"
        spacing: KelmMetrics.spaceSmall
        focus: true
        Keys.onPressed: event => {
            switch (event.key) {
            case Qt.Key_Left: picker.moveDay(-1); break
            case Qt.Key_Right: picker.moveDay(1); break
            case Qt.Key_Up: picker.moveDay(-7); break
            case Qt.Key_Down: picker.moveDay(7); break
            case Qt.Key_PageUp: picker.moveDayByMonth(-1); break
            case Qt.Key_PageDown: picker.moveDayByMonth(1); break
            case Qt.Key_Return:
            case Qt.Key_Enter: picker.accept(); break
            default: return
            }
            event.accepted = true
        }
        Label {
            Layout.maximumWidth: 300
            visible: text !== ""
            text: picker.hint
            color: KelmPalette.muted
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            KelmToolButton {
                objectName: "pickerPrevMonth"
                text: "‹"
                enabled: picker.key(picker.shownYear, picker.shownMonth, 31) > picker.key(picker.first.year, picker.first.month, 31)
                onClicked: picker.moveMonth(-1)
            }
            Label {
                objectName: "pickerMonth"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: picker.monthNames[picker.shownMonth - 1] + " " + picker.shownYear
                color: KelmPalette.ink
                font.weight: 700
            }
            KelmToolButton {
                objectName: "pickerNextMonth"
                text: "›"
                enabled: picker.key(picker.shownYear, picker.shownMonth, 1) < picker.key(picker.last.year, picker.last.month, 1)
                onClicked: picker.moveMonth(1)
            }
        }
        GridLayout {
            columns: 7
            rowSpacing: KelmMetrics.spaceHairline
            columnSpacing: KelmMetrics.spaceHairline
            Repeater {
                model: ["Пн", "Вт", "Ср", "Чт", "Пт", "Сб", "Вс"]
                Label {
                    required property string modelData
                    Layout.preferredWidth: 38
                    horizontalAlignment: Text.AlignHCenter
                    text: modelData
                    color: KelmPalette.muted
                }
            }
            Repeater {
                // Leading blanks up to the month's first weekday, then its days.
                model: {
                    const firstDay = new Date(picker.shownYear, picker.shownMonth - 1, 1).getDay()
                    const lead = (firstDay + 6) % 7
                    const days = new Date(picker.shownYear, picker.shownMonth, 0).getDate()
                    const cells = []
                    for (let i = 0; i < lead; ++i) cells.push(0)
                    for (let d = 1; d <= days; ++d) cells.push(d)
                    return cells
                }
                AbstractButton {
                    id: cell
                    required property int modelData
                    objectName: "pickerDay" + modelData
                    readonly property bool chosen: modelData === picker.day && picker.month === picker.shownMonth
                                                   && picker.year === picker.shownYear
                    Layout.preferredWidth: 38
                    Layout.preferredHeight: 38
                    enabled: modelData > 0 && picker.selectable(picker.shownYear, picker.shownMonth, modelData)
                    opacity: enabled ? 1 : 0.35
                    onClicked: {
                        picker.year = picker.shownYear
                        picker.month = picker.shownMonth
                        picker.day = modelData
                    }
                    background: Rectangle {
                        radius: height / 2
                        color: cell.chosen ? KelmPalette.blue : "transparent"
                    }
                    contentItem: Text {
                        text: cell.modelData > 0 ? cell.modelData : ""
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: cell.chosen ? KelmPalette.onBlue : KelmPalette.ink
                    }
                }
            }
        }
    }
}
