import QtQuick
import Kelmor

// The icons of the settings, drawn on a 24 × 24 grid: a filled outline per name, and the
// tuning sliders drawn with filled knobs ("tune") or hollow ones ("tune_outlined").
Canvas {
    id: icon

    property string name
    property color color: KelmPalette.ink

    readonly property var outlines: ({
        "chevron_right": "M9.4 6L8 7.4 12.6 12 8 16.6 9.4 18l6-6z",
        "palette": "M12 3c-4.97 0-9 4.03-9 9s4.03 9 9 9c.83 0 1.5-.67 1.5-1.5 0-.39-.15-.74-.39-1.01-.23-.26-.38-.61-.38-.99 0-.83.67-1.5 1.5-1.5H16c2.76 0 5-2.24 5-5 0-4.42-4.03-8-9-8zm-5.5 9c-.83 0-1.5-.67-1.5-1.5S5.67 9 6.5 9 8 9.67 8 10.5 7.33 12 6.5 12zm3-4C8.67 8 8 7.33 8 6.5S8.67 5 9.5 5s1.5.67 1.5 1.5S10.33 8 9.5 8zm5 0c-.83 0-1.5-.67-1.5-1.5S13.67 5 14.5 5s1.5.67 1.5 1.5S15.33 8 14.5 8zm3 4c-.83 0-1.5-.67-1.5-1.5S16.67 9 17.5 9s1.5.67 1.5 1.5-.67 1.5-1.5 1.5z",
        "calendar": "M20 3h-1V1h-2v2H7V1H5v2H4c-1.1 0-2 .9-2 2v16c0 1.1.9 2 2 2h16c1.1 0 2-.9 2-2V5c0-1.1-.9-2-2-2zm0 18H4V8h16v13z",
        "bell": "M12 22c1.1 0 2-.9 2-2h-4c0 1.1.89 2 2 2zm6-6v-5c0-3.07-1.64-5.64-4.5-6.32V4c0-.83-.67-1.5-1.5-1.5s-1.5.67-1.5 1.5v.68C7.63 5.36 6 7.92 6 11v5l-2 2v1h16v-1l-2-2z",
        "rocket": "M12 1.5c-3 2.4-4.6 5.9-4.6 10.2v2.1l-2.9 2.9v4.8l3.9-2.3h7.2l3.9 2.3v-4.8l-2.9-2.9v-2.1c0-4.3-1.6-7.8-4.6-10.2zM12 8a2 2 0 1 1 0 4 2 2 0 0 1 0-4zM10.5 20h3L12 23z",
        "desktop": "M20 2H4c-1.1 0-2 .9-2 2v12c0 1.1.9 2 2 2h7v2H8v2h8v-2h-3v-2h7c1.1 0 2-.9 2-2V4c0-1.1-.9-2-2-2zm0 14H4V4h16v12z",
        "account_circle": "M12 2C6.48 2 2 6.48 2 12s4.48 10 10 10 10-4.48 10-10S17.52 2 12 2zm0 3c1.66 0 3 1.34 3 3s-1.34 3-3 3-3-1.34-3-3 1.34-3 3-3zm0 14.2c-2.5 0-4.71-1.28-6-3.22.03-1.99 4-3.08 6-3.08 1.99 0 5.97 1.09 6 3.08-1.29 1.94-3.5 3.22-6 3.22z",
        "logout": "M17 7l-1.41 1.41L18.17 11H8v2h10.17l-2.58 2.58L17 17l5-5zM4 5h8V3H4c-1.1 0-2 .9-2 2v14c0 1.1.9 2 2 2h8v-2H4V5z",
        "heart": "M12 21.35l-1.45-1.32C5.4 15.36 2 12.28 2 8.5 2 5.42 4.42 3 7.5 3c1.74 0 3.41.81 4.5 2.09C13.09 3.81 14.76 3 16.5 3 19.58 3 22 5.42 22 8.5c0 3.78-3.4 6.86-8.55 11.54L12 21.35z",
        "description": "M14 2H6c-1.1 0-1.99.9-1.99 2L4 20c0 1.1.89 2 1.99 2H18c1.1 0 2-.9 2-2V8l-6-6zm2 16H8v-2h8v2zm0-4H8v-2h8v2zm-3-5V3.5L18.5 9H13z",
        "save": "M17 3H5c-1.11 0-2 .9-2 2v14c0 1.1.89 2 2 2h14c1.1 0 2-.9 2-2V7l-4-4zm-5 16c-1.66 0-3-1.34-3-3s1.34-3 3-3 3 1.34 3 3-1.34 3-3 3zm3-10H5V5h10v4z",
        "school": "M5 13.18v4L12 21l7-3.82v-4L12 17l-7-3.82zM12 3L1 9l11 6 9-4.91V17h2V9L12 3z",
        "touch": "M9 11.24V7.5a2.5 2.5 0 0 1 5 0v3.74c1.21-.81 2-2.18 2-3.74C16 5.01 13.99 3 11.5 3S7 5.01 7 7.5c0 1.56.79 2.93 2 3.74zm9.84 4.63l-4.54-2.26c-.17-.07-.35-.11-.54-.11H13v-6c0-.83-.67-1.5-1.5-1.5S10 6.67 10 7.5v10.74l-3.43-.72c-.08-.01-.15-.03-.24-.03-.31 0-.59.13-.79.33l-.79.8 4.94 4.94c.27.27.65.44 1.06.44h6.79c.75 0 1.33-.55 1.44-1.28l.75-5.27c.01-.07.02-.14.02-.2 0-.62-.38-1.16-.91-1.38z"
    })

    implicitWidth: KelmMetrics.iconSize
    implicitHeight: KelmMetrics.iconSize
    antialiasing: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    // Three sliders; knobs at 15, 8 and 13 along them.
    function paintTune(context, hollow) {
        context.strokeStyle = color
        context.fillStyle = color
        context.lineWidth = 2
        const sliders = [[6, 15], [12, 8], [18, 13]]
        for (const [y, knob] of sliders) {
            context.beginPath()
            context.moveTo(3, y)
            context.lineTo(knob - 3, y)
            context.moveTo(knob + 3, y)
            context.lineTo(21, y)
            context.stroke()
            context.beginPath()
            context.arc(knob, y, hollow ? 2 : 2.8, 0, 2 * Math.PI)
            if (hollow)
                context.stroke()
            else
                context.fill()
        }
    }

    onPaint: {
        const context = getContext("2d")
        context.reset()
        if (width <= 0 || height <= 0)
            return
        context.scale(width / 24, height / 24)
        if (name === "tune" || name === "tune_outlined") {
            paintTune(context, name === "tune_outlined")
            return
        }
        const outline = outlines[name]
        if (!outline)
            return
        context.fillRule = Qt.OddEvenFill
        context.fillStyle = color
        context.path = outline
        context.fill()
    }
}
