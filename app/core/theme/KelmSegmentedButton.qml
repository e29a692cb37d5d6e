import QtQuick
import QtQuick.Controls
import Kelmor

// A row of segments with one selected: the selected one in the brand colour with white
// text, the others on the surface with muted text; rounded outer corners, no border.
Item {
    id: segmented

    property var options: []
    property int currentIndex: 0
    signal activated(int index)

    implicitWidth: 320
    implicitHeight: KelmMetrics.compactControlHeight

    Row {
        anchors.fill: parent
        Repeater {
            model: segmented.options
            AbstractButton {
                id: segment
                required property int index
                required property string modelData
                readonly property bool selected: index === segmented.currentIndex
                readonly property bool first: index === 0
                readonly property bool last: index === segmented.options.length - 1
                objectName: "segment" + index
                width: segmented.width / Math.max(1, segmented.options.length)
                height: segmented.height
                text: modelData
                onClicked: {
                    segmented.currentIndex = index
                    segmented.activated(index)
                }

                background: Item {
                    // Rounded only on the outer ends: a rounded body with square patches.
                    Rectangle {
                        anchors.fill: parent
                        radius: segment.first || segment.last ? 16 : 0
                        color: segment.selected ? KelmPalette.blue : KelmPalette.surface
                    }
                    Rectangle {
                        visible: segment.first !== segment.last
                        width: 16
                        height: parent.height
                        x: segment.first ? parent.width - width : 0
                        color: segment.selected ? KelmPalette.blue : KelmPalette.surface
                    }
                }
                contentItem: Text {
                    text: segment.text
                    color: segment.selected ? KelmPalette.onBlue : KelmPalette.muted
                    font.family: KelmTheme.fontFamily
                    font.pixelSize: KelmMetrics.fontBody
                    font.weight: segment.selected ? 700 : 500
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideRight
                }
            }
        }
    }
}
