import QtQuick
import QtQuick.Controls
import Kelmor

// The status pill of a grant card: amber on its soft tone for a stopped grant or a ПГАС
// request, green on its soft tone otherwise.
Rectangle {
    id: chip

    property alias text: label.text
    property bool amber: false

    implicitWidth: label.implicitWidth + 2 * KelmMetrics.spaceSmallPlus
    implicitHeight: label.implicitHeight + 2 * KelmMetrics.spaceTiny
    radius: height / 2
    color: amber ? KelmPalette.amberSoft : KelmPalette.greenSoft

    Label {
        id: label
        objectName: "chipText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, chip.width - 2 * KelmMetrics.spaceSmallPlus)
        color: chip.amber ? KelmPalette.amber : KelmPalette.green
        font.family: KelmTheme.fontFamily
        font.pixelSize: KelmMetrics.fontLabel
        font.weight: 700
        elide: Text.ElideRight
    }
}
