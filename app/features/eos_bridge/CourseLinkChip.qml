import QtQuick
import QtQuick.Controls
import Kelmor

// A subject's link state as a small pill: `look` is {label, background, text}, the two
// colours named by their palette role.
Rectangle {
    id: chip
    property var look: ({})

    implicitWidth: label.implicitWidth + 2 * KelmMetrics.spaceSmallPlus
    implicitHeight: label.implicitHeight + 2 * KelmMetrics.spaceTiny
    radius: height / 2
    color: KelmPalette[look.background || "background"]
    // A pill in the page colour keeps its edge on a box of the same colour.
    border.width: (look.background || "background") === "background" ? 1 : 0
    border.color: KelmPalette.line
    visible: (look.label || "") !== ""

    Label {
        id: label
        objectName: "courseLinkChipLabel"
        anchors.centerIn: parent
        text: chip.look.label || ""
        color: KelmPalette[chip.look.text || "muted"]
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontLabel
        font.weight: 700
    }
}
