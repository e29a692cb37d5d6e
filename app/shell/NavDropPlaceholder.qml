import QtQuick
import Kelmor

// Where a dragged section would land on the bar: a box of the slot's width holding a
// rounded mark in the primary colours.
Item {
    id: placeholder

    property real slotWidth: 80

    readonly property var scheme: KelmTheme.current.scheme
    readonly property size mark: NavGeometry.placeholderMark(slotWidth)

    width: slotWidth
    height: NavGeometry.placeholderBox(slotWidth).height

    Rectangle {
        anchors.centerIn: parent
        width: placeholder.mark.width
        height: placeholder.mark.height
        radius: KelmMetrics.radiusLarge
        color: Qt.rgba(placeholder.scheme.primaryContainer.r, placeholder.scheme.primaryContainer.g,
                       placeholder.scheme.primaryContainer.b, 0.4)
        border.width: 2
        border.color: Qt.rgba(placeholder.scheme.primary.r, placeholder.scheme.primary.g,
                              placeholder.scheme.primary.b, 0.5)
    }
}
