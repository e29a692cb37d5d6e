import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The journal of the session on view: the counts, the search, the status filter (advanced
// tools) and one card per listed student with the quick marks and the correction. The
// screen opens the partial-minutes and the correction dialogs.
ColumnLayout {
    id: journal

    required property TeacherAttendanceController controller
    readonly property var session: controller.session

    signal partialRequested(var entry)
    signal editRequested(var entry)

    spacing: KelmMetrics.spaceMedium

    // The cards are made anew whenever the session changes (every mark, the refresh every
    // 10 s), and the control that held the keyboard goes with its card: Tab would start
    // over from the top of the page. The control of the same name in the new cards takes
    // the keyboard back, with the ring it showed, unless another control took it meanwhile;
    // a dialog opened from a card (the partial minutes, the correction) gives it back to
    // its opener the same way.
    property string keyboardAt: ""
    property bool keyboardRing: false

    function cardControlNamed(card, name) {
        for (let i = 0; i < card.children.length; ++i) {
            const child = card.children[i]
            if (child.objectName === name)
                return child
            const inner = journal.cardControlNamed(child, name)
            if (inner)
                return inner
        }
        return null
    }
    function liesWithin(item, outer) {
        for (let up = item; up; up = up.parent) {
            if (up === outer)
                return true
        }
        return false
    }
    function followKeyboard() {
        const holder = journal.Window.activeFocusItem
        if (!holder || journal.liesWithin(journal, holder)) {
            // Lost with its card: given back once the new cards are there.
            Qt.callLater(journal.giveKeyboardBack)
            return
        }
        if (journal.liesWithin(holder, cards.parent) && /-attendance-[0-9]+$/.test(holder.objectName)) {
            journal.keyboardAt = holder.objectName
            journal.keyboardRing = holder.visualFocus === true
        } else if (!journal.liesWithin(holder, journal.Overlay.overlay)) {
            journal.keyboardAt = ""
        }
    }
    function giveKeyboardBack() {
        if (journal.keyboardAt === "" || !journal.visible)
            return
        const holder = journal.Window.activeFocusItem
        if (holder && !journal.liesWithin(journal, holder))
            return
        for (let i = 0; i < cards.count; ++i) {
            const card = cards.itemAt(i)
            const control = card ? journal.cardControlNamed(card, journal.keyboardAt) : null
            // A control disabled while its mark is sent gets it when the cards come again.
            if (control && control.enabled && control.visible) {
                control.forceActiveFocus(journal.keyboardRing ? Qt.TabFocusReason : Qt.OtherFocusReason)
                return
            }
        }
    }
    Connections {
        target: journal.Window.window
        function onActiveFocusItemChanged() { journal.followKeyboard() }
    }

    TeacherSectionTitle {
        Layout.fillWidth: true
        text: "Журнал занятия"
    }
    Text {
        objectName: "attendedLine"
        Layout.fillWidth: true
        text: journal.session.attended || ""
        font: TeacherTheme.fonts.titleMedium
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    Text {
        objectName: "countsLine"
        Layout.fillWidth: true
        text: journal.session.counts || ""
        font: TeacherTheme.fonts.bodyMedium
        color: TeacherTheme.ink
        wrapMode: Text.Wrap
    }
    Text {
        Layout.fillWidth: true
        text: "Неотмеченные не считаются отсутствующими."
        font: TeacherTheme.fonts.bodySmall
        color: TeacherTheme.secondaryText
        wrapMode: Text.Wrap
    }
    ProgressBar {
        objectName: "journalProgress"
        Layout.fillWidth: true
        implicitHeight: KelmMetrics.spaceXSmall
        from: 0
        to: 1
        value: journal.session.progress || 0
        Accessible.role: Accessible.ProgressBar
        Accessible.name: journal.session.progressLabel || ""
    }
    TextField {
        id: searchField
        objectName: "searchField"
        Layout.fillWidth: true
        placeholderText: "Поиск по фамилии"
        Accessible.name: "Поиск по фамилии"
        leftPadding: TeacherTheme.noticeIconSize + 2 * KelmMetrics.spaceSmall
        onTextChanged: journal.controller.setSearch(text)
        TeacherIcon {
            anchors.left: parent.left
            anchors.leftMargin: KelmMetrics.spaceSmall
            anchors.verticalCenter: parent.verticalCenter
            width: TeacherTheme.noticeIconSize
            height: TeacherTheme.noticeIconSize
            name: "search"
            color: TeacherTheme.secondaryText
        }
    }
    Text {
        visible: filterBox.visible
        text: "Показать"
        font: TeacherTheme.fonts.labelMedium
        color: TeacherTheme.secondaryText
    }
    TeacherComboBox {
        id: filterBox
        objectName: "filterBox"
        Layout.fillWidth: true
        visible: journal.controller.advancedTools
        model: journal.controller.filterItems
        currentIndex: journal.controller.filterIndex
        Accessible.name: "Показать"
        onActivated: index => journal.controller.setFilterIndex(index)
    }
    Repeater {
        id: cards
        model: journal.controller.entries
        onItemAdded: Qt.callLater(journal.giveKeyboardBack)
        delegate: TeacherCard {
            id: card
            required property var modelData
            objectName: "entry-" + modelData.userId
            Layout.fillWidth: true
            Layout.bottomMargin: TeacherTheme.cardGap - journal.spacing

            Text {
                Layout.fillWidth: true
                text: card.modelData.fullname
                font: TeacherTheme.fonts.titleMedium
                color: TeacherTheme.ink
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceSmall
                TeacherIcon {
                    name: card.modelData.present ? "checkCircle" : "person"
                    color: card.modelData.present ? TeacherTheme.success : TeacherTheme.outline
                }
                Text {
                    objectName: "statusLabel"
                    Layout.fillWidth: true
                    text: card.modelData.statusLabel
                    font: TeacherTheme.fonts.bodyMedium
                    color: TeacherTheme.ink
                    wrapMode: Text.Wrap
                }
                TeacherButton {
                    objectName: "edit-attendance-" + card.modelData.userId
                    kind: "text"
                    iconName: "edit"
                    text: "Изменить"
                    onClicked: journal.editRequested(card.modelData)
                }
            }
            Flow {
                Layout.fillWidth: true
                spacing: KelmMetrics.spaceSmall
                TeacherButton {
                    objectName: "present-attendance-" + card.modelData.userId
                    kind: "outlined"
                    iconName: "check"
                    text: "Всю пару"
                    onClicked: journal.controller.quickMark(card.modelData.userId, "present", 0)
                }
                TeacherButton {
                    objectName: "partial-attendance-" + card.modelData.userId
                    visible: journal.controller.partialAllowed
                    kind: "outlined"
                    iconName: "timelapse"
                    text: "Часть пары"
                    onClicked: journal.partialRequested(card.modelData)
                }
                TeacherButton {
                    objectName: "absent-attendance-" + card.modelData.userId
                    kind: "outlined"
                    iconName: "close"
                    text: "Не был"
                    onClicked: journal.controller.quickMark(card.modelData.userId, "absent", 0)
                }
            }
            Text {
                objectName: "entryWaiting"
                Layout.fillWidth: true
                visible: text !== ""
                // A mark the site refused waits for the teacher's choice on the sync screen.
                text: card.modelData.waiting === true ? "Ждёт подтверждения сервера" : card.modelData.decision
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "entryNote"
                Layout.fillWidth: true
                visible: text !== ""
                text: card.modelData.note
                font: TeacherTheme.fonts.bodySmall
                color: TeacherTheme.secondaryText
                wrapMode: Text.Wrap
            }
        }
    }
    TeacherNotice {
        objectName: "notFoundNotice"
        Layout.fillWidth: true
        visible: journal.controller.entries.length === 0
        icon: "info"
        text: "С таким именем или статусом никого не найдено."
    }
}
