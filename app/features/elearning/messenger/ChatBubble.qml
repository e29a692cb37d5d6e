import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// One message: the student's own on the right in the brand colour, the other's on the
// left; its time under the text, or a clock while it is being sent. A tap copies it.
Item {
    id: row

    property string text
    property string time
    property bool own: false
    property bool pending: false
    property bool current: false
    property real maxBubbleWidth: width
    signal tapped()

    implicitHeight: bubble.height

    Rectangle {
        id: bubble
        objectName: "bubble"
        readonly property real inner: Math.min(row.maxBubbleWidth - 2 * KelmMetrics.spaceMedium,
                                               Math.max(body.implicitWidth, stamp.implicitWidth))
        x: row.own ? row.width - width - KelmMetrics.spaceMedium : KelmMetrics.spaceMedium
        width: inner + 2 * KelmMetrics.spaceMedium
        height: column.implicitHeight + 2 * KelmMetrics.spaceSmallPlus
        radius: KelmMetrics.radiusCard
        color: row.own ? KelmPalette.blue : KelmPalette.surface
        // The corner on the sender's side, at the bottom, is nearly square.
        Rectangle {
            width: parent.radius
            height: parent.radius
            anchors.bottom: parent.bottom
            anchors.left: row.own ? undefined : parent.left
            anchors.right: row.own ? parent.right : undefined
            radius: KelmMetrics.spaceTiny
            color: parent.color
        }
        KelmFocusRing { shown: row.current; gap: 2; radius: KelmMetrics.radiusCard }

        ColumnLayout {
            id: column
            x: KelmMetrics.spaceMedium
            y: KelmMetrics.spaceSmallPlus
            width: bubble.inner
            spacing: KelmMetrics.spaceHairline
            Text {
                id: body
                objectName: "bubbleText"
                Layout.fillWidth: true
                text: row.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: row.own ? KelmPalette.onBlue : KelmPalette.ink
                font.family: KelmTheme.fontFamily
                font.pixelSize: KelmMetrics.fontBodyLarge
            }
            Text {
                id: stamp
                objectName: "bubbleTime"
                Layout.alignment: Qt.AlignRight
                text: row.pending ? "⏱" : row.time
                color: row.own ? KelmPalette.onBlue : KelmPalette.ink
                opacity: 0.7
                font.family: KelmTheme.fontFamily
                font.pixelSize: row.pending ? KelmMetrics.fontLabel : KelmMetrics.fontCaption - 1 // the time's small size
            }
        }
        TapHandler { onTapped: row.tapped() }
    }
}
