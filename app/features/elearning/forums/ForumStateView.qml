import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// What a forum page shows instead of its list: the progress while it loads, the empty
// text, or the error with "Повторить".
Item {
    id: view

    property bool loading: false
    property string error: ""
    property bool empty: false
    property string emptyText: ""
    signal retry()

    visible: loading || error.length > 0 || empty

    KelmBusyIndicator {
        objectName: "forumProgress"
        anchors.centerIn: parent
        visible: view.loading
        running: visible
    }
    ColumnLayout {
        objectName: "forumEmpty"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
        visible: !view.loading && view.error.length === 0 && view.empty
        spacing: KelmMetrics.spaceMedium
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "💬"
            color: KelmPalette.muted
            font.pixelSize: KelmMetrics.fontHeadline * 2 // the forum's large sign
        }
        Label {
            objectName: "forumEmptyText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: view.emptyText
            color: KelmPalette.muted
            font.pixelSize: KelmMetrics.fontBodyLarge
        }
    }
    ColumnLayout {
        objectName: "forumError"
        anchors.centerIn: parent
        width: Math.min(parent.width - 2 * KelmMetrics.spaceHuge, 480)
        visible: !view.loading && view.error.length > 0
        spacing: KelmMetrics.spaceMedium
        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "☁"
            color: KelmPalette.red
            font.pixelSize: KelmMetrics.fontHeadline * 2 // the error's sign
        }
        Label {
            objectName: "forumErrorText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            text: view.error
            color: KelmPalette.ink
            font.pixelSize: KelmMetrics.fontBodyLarge
        }
        KelmButton {
            objectName: "retryButton"
            Layout.alignment: Qt.AlignHCenter
            text: "⟳ Повторить"
            focus: parent.visible
            onClicked: view.retry()
        }
    }
}
