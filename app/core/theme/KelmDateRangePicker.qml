import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A period picker in Russian on a month grid, Monday first: the first pick is the start,
// the next one on or after it the end (one before it starts over). Arrows move the day,
// Page Up and Page Down the month; Enter picks the day under the cursor and, once the end
// is picked, takes the period. Days are "yyyy-MM-dd" texts. It draws in `colors` (the
// dialog's), so a page that keeps its own look hands its set in.
KelmDialog {
    id: picker
    objectName: "rangePicker"

    property string firstSelectable: "2000-01-01"
    property string lastSelectable: "2100-12-31"
    // The period as picked so far; `end` is empty until picked.
    property string start: ""
    property string end: ""
    // The day the keyboard is on, and the month on view.
    property string cursor: start
    property int shownYear: 2000
    property int shownMonth: 1

    signal picked(string first, string last)

    readonly property var monthNames: ["Январь", "Февраль", "Март", "Апрель", "Май", "Июнь", "Июль",
                                       "Август", "Сентябрь", "Октябрь", "Ноябрь", "Декабрь"]

    function iso(y, m, d) {
        return y + "-" + (m < 10 ? "0" : "") + m + "-" + (d < 10 ? "0" : "") + d
    }
    function partsOf(text) {
        const p = text.split("-")
        return { year: Number(p[0]), month: Number(p[1]), day: Number(p[2]) }
    }
    function selectable(text) { return text >= firstSelectable && text <= lastSelectable }
    function show(text) {
        const p = partsOf(text)
        shownYear = p.year; shownMonth = p.month
    }
    function openAt(first, last, from, to) {
        firstSelectable = from; lastSelectable = to
        start = first; end = last; cursor = first
        show(first)
        open()
    }
    function choose(text) {
        if (!selectable(text))
            return
        cursor = text
        if (start === "" || end !== "" || text < start) {
            start = text
            end = ""
        } else {
            end = text
        }
    }
    function moveCursor(days) {
        const p = partsOf(cursor)
        const d = new Date(p.year, p.month - 1, p.day + days, 12)
        const next = iso(d.getFullYear(), d.getMonth() + 1, d.getDate())
        if (!selectable(next))
            return
        cursor = next
        show(next)
    }
    function moveMonth(delta) {
        let m = shownMonth + delta, y = shownYear
        if (m < 1) { m = 12; y -= 1 }
        if (m > 12) { m = 1; y += 1 }
        shownMonth = m; shownYear = y
    }
    function take() {
        if (start !== "")
            picked(start, end !== "" ? end : start)
    }

    focus: true
    onOpened: keys.forceActiveFocus()
    onAccepted: take()
    footer: DialogButtonBox {
        padding: KelmMetrics.spaceMedium
        KelmButton {
            objectName: "rangeCancel"
            kind: "text"
            text: "Отмена"
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        KelmButton {
            objectName: "rangeOk"
            kind: "text"
            text: "Выбрать"
            enabled: picker.start !== ""
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }

    ColumnLayout {
        id: keys
        objectName: "rangeKeys"
        spacing: KelmMetrics.spaceSmall
        focus: true
        Keys.onPressed: event => {
            switch (event.key) {
            case Qt.Key_Left: picker.moveCursor(-1); break
            case Qt.Key_Right: picker.moveCursor(1); break
            case Qt.Key_Up: picker.moveCursor(-7); break
            case Qt.Key_Down: picker.moveCursor(7); break
            case Qt.Key_PageUp: picker.moveCursor(-30); break
            case Qt.Key_PageDown: picker.moveCursor(30); break
            case Qt.Key_Space: picker.choose(picker.cursor); break
            case Qt.Key_Return:
            case Qt.Key_Enter:
                picker.choose(picker.cursor)
                if (picker.end !== "")
                    picker.accept()
                break
            default: return
            }
            event.accepted = true
        }
        Label {
            objectName: "rangeLine"
            Layout.fillWidth: true
            text: {
                const f = t => t === "" ? "…" : t.split("-").reverse().join(".")
                return "С " + f(picker.start) + " по " + f(picker.end)
            }
            color: picker.colors.ink
            font.weight: 700
        }
        RowLayout {
            Layout.fillWidth: true
            KelmToolButton {
                objectName: "rangePrevMonth"
                text: "‹"
                Accessible.name: "Предыдущий месяц"
                enabled: picker.iso(picker.shownYear, picker.shownMonth, 1) > picker.firstSelectable
                onClicked: picker.moveMonth(-1)
            }
            Label {
                objectName: "rangeMonth"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: picker.monthNames[picker.shownMonth - 1] + " " + picker.shownYear
                color: picker.colors.ink
            }
            KelmToolButton {
                objectName: "rangeNextMonth"
                text: "›"
                Accessible.name: "Следующий месяц"
                enabled: picker.iso(picker.shownYear, picker.shownMonth, 31) < picker.lastSelectable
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
                    color: picker.colors.muted
                }
            }
            Repeater {
                model: {
                    const firstDay = new Date(picker.shownYear, picker.shownMonth - 1, 1).getDay()
                    const lead = (firstDay + 6) % 7
                    const days = new Date(picker.shownYear, picker.shownMonth, 0).getDate()
                    const cells = []
                    for (let i = 0; i < lead; ++i) cells.push("")
                    for (let d = 1; d <= days; ++d) cells.push(picker.iso(picker.shownYear, picker.shownMonth, d))
                    return cells
                }
                AbstractButton {
                    id: cell
                    required property string modelData
                    objectName: modelData === "" ? "" : "rangeDay" + modelData
                    readonly property bool edge: modelData !== "" && (modelData === picker.start || modelData === picker.end)
                    readonly property bool inside: modelData !== "" && picker.end !== ""
                                                   && modelData > picker.start && modelData < picker.end
                    Layout.preferredWidth: 38
                    Layout.preferredHeight: 38
                    focusPolicy: Qt.NoFocus
                    enabled: modelData !== "" && picker.selectable(modelData)
                    opacity: enabled ? 1 : 0.35
                    onClicked: picker.choose(modelData)
                    background: Rectangle {
                        radius: height / 2
                        color: cell.edge ? picker.colors.blue : cell.inside ? picker.colors.blueSoft : "transparent"
                        border.width: cell.modelData === picker.cursor && keys.activeFocus ? 2 : 0
                        border.color: picker.colors.ink
                    }
                    contentItem: Text {
                        text: cell.modelData === "" ? "" : Number(cell.modelData.split("-")[2])
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                        color: cell.edge ? picker.colors.onBlue : picker.colors.ink
                    }
                }
            }
        }
    }
}
