import QtQuick
import QtQuick.Controls
import Kelmor

// The score of one Moodle grade item: "7 из 10" in the colour of its fraction on that
// colour at 12 %, or "Нет оценки" in the muted colour on the page colour. `look` is
// EosBridgeModel.gradePill's {text, color, graded}.
Rectangle {
    id: pill
    objectName: "gradePill"

    property var look: ({})
    readonly property color foreground: KelmPalette[look.color || "muted"]

    implicitWidth: label.implicitWidth + 2 * KelmMetrics.spaceSmallPlus
    implicitHeight: label.implicitHeight + 2 * KelmMetrics.spaceTiny
    radius: height / 2
    color: look.graded ? Qt.rgba(foreground.r, foreground.g, foreground.b, 0.12) : KelmPalette.background

    Label {
        id: label
        objectName: "gradePillText"
        anchors.centerIn: parent
        text: pill.look.text || ""
        color: pill.foreground
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontLabel
        font.weight: 800
    }
}
