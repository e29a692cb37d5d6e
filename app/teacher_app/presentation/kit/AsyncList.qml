import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A pending list: a progress ring while it runs, a notice with the failure's text or the
// empty text, else one `delegate` per item (its `modelData`); a saved copy shown before the
// site answers carries its note above the items. A screen that filters the
// items gives the ones to show in `shownItems`; when the list has items but none is shown,
// `filteredText` says so (nothing when it is empty). Without a delegate it shows only the states, for a page that
// lists the items in a view of its own.
ColumnLayout {
    id: list

    property TeacherPendingList result: null
    property string emptyText
    property Component delegate
    property var shownItems: undefined
    property string filteredText
    readonly property var items: shownItems !== undefined ? shownItems
                                 : (result ? result.items : [])
    readonly property int phase: result ? result.state : TeacherPendingList.Pending
    readonly property bool showsStored: result !== null && result.storedNote !== ""

    // With nothing of its own to show (a list whose items a view of the page draws), the
    // list takes no room: a column whose children have all gone keeps the height it last
    // had, and the saved copy's note left its gap above the rows once the site answered.
    visible: phase === TeacherPendingList.Pending || showsStored || phase === TeacherPendingList.Failed
             || phase === TeacherPendingList.Empty
             || (phase === TeacherPendingList.Ready && (items.length === 0 ? filteredText !== "" : delegate !== null))
    spacing: TeacherTheme.cardGap

    KelmBusyIndicator {
        objectName: "asyncListProgress"
        visible: list.phase === TeacherPendingList.Pending
        running: visible && list.visible
        Layout.alignment: Qt.AlignHCenter
        Layout.margins: KelmMetrics.spaceHuge
    }
    TeacherNotice {
        objectName: "asyncListStored"
        Layout.fillWidth: true
        visible: list.showsStored
        icon: "cloudOff"
        text: list.result ? list.result.storedNote : ""
    }
    TeacherNotice {
        objectName: "asyncListFailure"
        Layout.fillWidth: true
        visible: list.phase === TeacherPendingList.Failed
        icon: "cloudOff"
        text: list.result ? list.result.failureText : ""
    }
    TeacherNotice {
        objectName: "asyncListEmpty"
        Layout.fillWidth: true
        visible: list.phase === TeacherPendingList.Empty
        icon: "info"
        text: list.emptyText
    }
    TeacherNotice {
        objectName: "asyncListFiltered"
        Layout.fillWidth: true
        visible: list.phase === TeacherPendingList.Ready && list.items.length === 0 && list.filteredText !== ""
        icon: "info"
        text: list.filteredText
    }
    Repeater {
        model: list.phase === TeacherPendingList.Ready && list.delegate ? list.items : []
        delegate: list.delegate
    }
}
