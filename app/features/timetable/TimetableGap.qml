import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kelmor

// A break of 50 minutes or more between two lessons: "Окно · 1 ч 40 мин".
RowLayout {
    id: gap
    property string text
    property bool compact: false
    spacing: compact ? KelmMetrics.spaceXSmall : KelmMetrics.spaceSmallPlus
    // A coffee cup in outline: body, handle, saucer.
    Item {
        readonly property real u: (gap.compact ? 14 : 18) / 24
        implicitWidth: 24 * u
        implicitHeight: 24 * u
        Rectangle {
            x: 4 * parent.u; y: 3 * parent.u; width: 13 * parent.u; height: 13 * parent.u
            radius: 3 * parent.u
            color: "transparent"
            border.width: Math.max(1, 2 * parent.u)
            border.color: KelmPalette.muted
        }
        Rectangle {
            x: 16 * parent.u; y: 5 * parent.u; width: 5 * parent.u; height: 6 * parent.u
            radius: 2 * parent.u
            color: "transparent"
            border.width: Math.max(1, 2 * parent.u)
            border.color: KelmPalette.muted
        }
        Rectangle {
            x: 3 * parent.u; y: 19 * parent.u; width: 17 * parent.u; height: Math.max(1, 2 * parent.u)
            color: KelmPalette.muted
        }
    }
    Label {
        objectName: "gapText"
        text: "Окно · " + gap.text
        color: KelmPalette.muted
        font.pixelSize: compact ? 12 : 14
    }
    Rectangle { Layout.fillWidth: true; height: 1; color: KelmPalette.blueSoft }
}
