import QtQuick
import Kelmor

// One section button of the bottom bar, for a slot `slotWidth` wide: the icon (on a pill
// while selected) over its label.
Item {
    id: barItem

    // {id, icon, activeIcon, label}
    property var item: ({})
    property bool selected: false
    property real slotWidth: 80

    readonly property var metrics: NavGeometry.barItemMetrics(slotWidth)
    readonly property bool dark: KelmPalette.isDark
    readonly property color pillColor: dark ? KelmPalette.ink : KelmPalette.surface

    implicitWidth: slotWidth
    implicitHeight: 60

    Column {
        anchors.centerIn: parent
        width: barItem.metrics.itemWidth
        spacing: KelmMetrics.spaceTiny

        Rectangle {
            objectName: "navPill"
            anchors.horizontalCenter: parent.horizontalCenter
            width: barItem.metrics.pillWidth
            height: KelmMetrics.compactControlHeight
            radius: height / 2
            color: barItem.selected ? barItem.pillColor : "transparent"

            NavIcon {
                anchors.centerIn: parent
                width: KelmMetrics.iconSize
                height: KelmMetrics.iconSize
                name: (barItem.selected ? barItem.item.activeIcon : barItem.item.icon) || ""
                color: barItem.selected ? (barItem.dark ? KelmPalette.surface : KelmPalette.blueText)
                                        : KelmPalette.navInactive
                cutColor: barItem.pillColor
            }
        }

        Text {
            objectName: "navLabel"
            width: parent.width
            height: 16
            text: barItem.item.label || ""
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            font.family: KelmTheme.fontFamily
            font.pixelSize: barItem.metrics.labelSize
            font.weight: barItem.selected ? 600 : 500
            color: barItem.selected ? (barItem.dark ? KelmPalette.ink : KelmPalette.onBlue) : KelmPalette.navInactive
        }
    }
}
