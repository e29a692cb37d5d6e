import QtQuick
import Kelmor

// A section in the floating panel: icon and label on a rounded chip; the section on
// screen stands out in the primary container colour.
Rectangle {
    id: chip

    // {id, icon, activeIcon, label}
    property var item: ({})
    property bool current: false
    property real maxWidth: 400

    readonly property var scheme: KelmTheme.current.scheme

    implicitWidth: Math.min(row.implicitWidth + 24, maxWidth)
    implicitHeight: row.implicitHeight + 16
    width: implicitWidth
    height: implicitHeight
    radius: KelmMetrics.radiusLarge
    color: current ? scheme.primaryContainer
                   : Qt.rgba(scheme.surfaceContainerHighest.r, scheme.surfaceContainerHighest.g,
                             scheme.surfaceContainerHighest.b, 0.5)

    Row {
        id: row
        x: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: KelmMetrics.spaceXSmall

        NavIcon {
            anchors.verticalCenter: parent.verticalCenter
            width: 18
            height: 18
            name: (chip.current ? chip.item.activeIcon : chip.item.icon) || ""
            color: chip.current ? chip.scheme.primary : chip.scheme.onSurfaceVariant
            cutColor: chip.color
        }

        Text {
            objectName: "chipLabel"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, chip.maxWidth - 24 - 24)
            text: chip.item.label || ""
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            font.family: KelmTheme.fontFamily
            font.pixelSize: KelmMetrics.fontLabel
            font.weight: chip.current ? 700 : 500
            color: chip.current ? chip.scheme.onPrimaryContainer : chip.scheme.onSurfaceVariant
        }
    }
}
