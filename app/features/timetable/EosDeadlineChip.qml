import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The nearest e-learning deadline of a lesson's subject when it is at most a week away.
// Draws nothing otherwise, and nothing while the bridge has no value.
Rectangle {
    id: chip
    objectName: "eosDeadlineChip"

    property string subject
    property EosBridgeModel bridge: null

    readonly property string line: bridge && bridge.revision >= 0 && subject !== "" ? bridge.deadlineChip(subject) : ""

    Layout.fillWidth: true
    visible: line !== ""
    implicitWidth: visible ? row.implicitWidth + 2 * KelmMetrics.spaceSmallPlus : 0
    implicitHeight: visible ? row.implicitHeight + 2 * KelmMetrics.spaceXSmall : 0
    radius: KelmMetrics.radiusMedium
    color: KelmPalette.amberSoft

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: KelmMetrics.spaceSmallPlus
        anchors.rightMargin: KelmMetrics.spaceSmallPlus
        anchors.topMargin: KelmMetrics.spaceXSmall
        anchors.bottomMargin: KelmMetrics.spaceXSmall
        spacing: KelmMetrics.spaceXSmall
        Label {
            Layout.alignment: Qt.AlignTop
            text: "⏱"
            color: KelmPalette.amber
            font.pixelSize: KelmMetrics.fontLabel
        }
        Label {
            objectName: "eosDeadlineText"
            Layout.fillWidth: true
            text: chip.line
            color: KelmPalette.amber
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontLabel
            font.weight: 600
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }
}
