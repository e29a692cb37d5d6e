import QtQuick
import Kelmor

// An icon drawn from one SVG outline on a 24 × 24 grid, filled in `color`. A feature's
// icon set names its outlines and hands the chosen one in.
Canvas {
    id: icon

    property string outline
    property color color: KelmPalette.ink

    implicitWidth: KelmMetrics.iconSize
    implicitHeight: KelmMetrics.iconSize
    antialiasing: true

    onOutlineChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const context = getContext("2d")
        context.reset()
        if (!outline)
            return
        context.scale(width / 24, height / 24)
        context.fillStyle = color
        context.path = outline
        context.fill()
    }
}
