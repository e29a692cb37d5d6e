import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// The e-learning portal in brief for the profile's card: the deadlines of the coming week
// and the unread messages, as pills. Takes no space when both are 0 or the bridge has no
// value.
Item {
    id: summary
    objectName: "eosPortalSummary"

    property EosBridgeModel bridge: null
    readonly property var texts: bridge && bridge.hasValue ? bridge.summary : ({})
    readonly property bool shown: (texts.deadlines || "") !== "" || (texts.messages || "") !== ""

    Layout.fillWidth: true
    visible: shown
    implicitWidth: shown ? pills.implicitWidth : 0
    implicitHeight: shown ? pills.implicitHeight : 0

    Flow {
        id: pills
        width: summary.width
        spacing: KelmMetrics.spaceSmall

        Repeater {
            model: [
                { key: "deadlines", text: summary.texts.deadlines || "", back: KelmPalette.redSoft, fore: KelmPalette.red },
                { key: "messages", text: summary.texts.messages || "", back: KelmPalette.blueSoft, fore: KelmPalette.blueText }
            ]
            delegate: Rectangle {
                required property var modelData
                objectName: "summaryPill_" + modelData.key
                visible: modelData.text !== ""
                width: pillText.implicitWidth + 2 * KelmMetrics.spaceSmallPlus
                height: pillText.implicitHeight + 2 * KelmMetrics.spaceTiny
                radius: height / 2
                color: modelData.back
                Label {
                    id: pillText
                    anchors.centerIn: parent
                    text: parent.modelData.text
                    color: parent.modelData.fore
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontLabel
                    font.weight: 700
                }
            }
        }
    }
}
