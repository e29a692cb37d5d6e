import QtQuick
import QtQuick.Controls
import Kelmor

// A section title of the grants' status page, bold in the muted colour; the first one has
// less space above it than the next.
Label {
    property bool first: false

    x: KelmMetrics.spaceLarge + KelmMetrics.spaceTiny
    width: parent ? parent.width - 2 * x : implicitWidth
    topPadding: first ? KelmMetrics.spaceSmall : KelmMetrics.spaceHuge
    bottomPadding: KelmMetrics.spaceSmall
    color: KelmPalette.muted
    font.family: KelmTheme.fontFamily
    font.pixelSize: KelmMetrics.fontBody
    font.weight: 700
    wrapMode: Text.Wrap
}
