import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The band over Moodle data shown from a stored copy: it says that updates were not
// checked and when the copy was stored. It waits `delay` before it shows, so that a quick
// answer from the network replaces the stored data first; until then it takes no space.
// Its owner decides whether it is there at all.
Rectangle {
    id: notice
    objectName: "savedMoodleNotice"

    // A date or null.
    property var savedAt: null
    property string message: ""
    property int delay: 2000
    property bool shown: false

    readonly property string text: (message !== "" ? message : "Сохранённая копия. Обновления не проверены")
                                   + (savedAt ? " • " + Qt.formatDateTime(savedAt, "dd.MM.yyyy hh:mm") : "")

    Layout.fillWidth: true
    visible: shown
    implicitWidth: shown ? row.implicitWidth + 2 * KelmMetrics.spaceLarge : 0
    implicitHeight: shown ? row.implicitHeight + 2 * KelmMetrics.spaceSmallPlus : 0
    color: KelmPalette.amberSoft

    OneShotTimer {
        id: timer
        interval: notice.delay
        onTriggered: notice.shown = true
    }
    Component.onCompleted: timer.start()
    Component.onDestruction: timer.stop()

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: KelmMetrics.spaceLarge
        anchors.rightMargin: KelmMetrics.spaceLarge
        anchors.topMargin: KelmMetrics.spaceSmallPlus
        anchors.bottomMargin: KelmMetrics.spaceSmallPlus
        spacing: KelmMetrics.spaceSmall
        Label {
            Layout.alignment: Qt.AlignTop
            text: "☁"
            color: KelmPalette.amber
            font.pixelSize: KelmMetrics.fontBody
        }
        Label {
            objectName: "savedMoodleNoticeText"
            Layout.fillWidth: true
            text: notice.text
            color: KelmPalette.ink
            font: KelmTheme.fonts.bodySmall
            wrapMode: Text.Wrap
        }
    }
}
