import QtQuick
import Kelmor

// An icon of the portfolio screens, drawn from its outline on a 24 × 24 grid: add, send,
// lock, description, refresh, event, sum, expand, open, download.
Canvas {
    id: icon

    property string name
    property color color: KelmPalette.ink

    readonly property var outlines: ({
        "add": "M19 13h-6v6h-2v-6H5v-2h6V5h2v6h6v2z",
        "send": "M2.01 21L23 12 2.01 3 2 10l15 2-15 2z",
        "lock": "M18 8h-1V6c0-2.76-2.24-5-5-5S7 3.24 7 6v2H6c-1.1 0-2 .9-2 2v10c0 1.1.9 2 2 2h12c1.1 0 2-.9 2-2V10c0-1.1-.9-2-2-2zm-6 9c-1.1 0-2-.9-2-2s.9-2 2-2 2 .9 2 2-.9 2-2 2zm3.1-9H8.9V6c0-1.71 1.39-3.1 3.1-3.1 1.71 0 3.1 1.39 3.1 3.1v2z",
        "description": "M14 2H6c-1.1 0-1.99.9-1.99 2L4 20c0 1.1.89 2 1.99 2H18c1.1 0 2-.9 2-2V8l-6-6zm2 16H8v-2h8v2zm0-4H8v-2h8v2zm-3-5V3.5L18.5 9H13z",
        "refresh": "M17.65 6.35C16.2 4.9 14.21 4 12 4c-4.42 0-7.99 3.58-7.99 8s3.57 8 7.99 8c3.73 0 6.84-2.55 7.73-6h-2.08c-.82 2.33-3.04 4-5.65 4-3.31 0-6-2.69-6-6s2.69-6 6-6c1.66 0 3.14.69 4.22 1.78L13 11h7V4l-2.35 2.35z",
        "event": "M17 12h-5v5h5v-5zM16 1v2H8V1H6v2H5c-1.11 0-1.99.9-1.99 2L3 19c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2h-1V1h-2zm3 18H5V8h14v11z",
        "sum": "M18 4H6v2l6.5 6L6 18v2h12v-3h-7l5-5-5-5h7z",
        "expand": "M16.59 8.59L12 13.17 7.41 8.59 6 10l6 6 6-6z",
        "collapse": "M12 8l-6 6 1.41 1.41L12 10.83l4.59 4.58L18 14z",
        "open": "M19 19H5V5h7V3H5c-1.11 0-2 .9-2 2v14c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2v-7h-2v7zM14 3v2h3.59l-9.83 9.83 1.41 1.41L19 6.41V10h2V3h-7z",
        "download": "M19 9h-4V3H9v6H5l7 7 7-7zM5 18v2h14v-2H5z"
    })

    implicitWidth: KelmMetrics.iconSize
    implicitHeight: KelmMetrics.iconSize
    antialiasing: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    onPaint: {
        const context = getContext("2d")
        context.reset()
        const outline = outlines[name]
        if (!outline)
            return
        context.scale(width / 24, height / 24)
        context.fillStyle = color
        context.path = outline
        context.fill()
    }
}
