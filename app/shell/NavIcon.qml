import QtQuick

// The icons of the navigation, drawn on a 24 × 24 grid. A name ending in "_outline" or
// "_outlined" is drawn as an outline, any other filled; a filled icon cuts its inner
// lines out in `cutColor` (the colour it sits on).
Canvas {
    id: icon

    property string name
    property color color: "black"
    property color cutColor: "white"

    readonly property bool outlined: /_outlined?$/.test(name)
    readonly property string shape: name.replace(/_outlined?$/, "")

    implicitWidth: 24
    implicitHeight: 24
    antialiasing: true

    onNameChanged: requestPaint()
    onColorChanged: requestPaint()
    onCutColorChanged: requestPaint()
    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()

    // Each drawing gets a pen with three strokes: body (filled, or outlined), cut (inner
    // lines: the background colour on a filled body) and mark (always in the icon colour).
    readonly property var drawings: ({
        "person": function (p) {
            p.body(function (c) { c.arc(12, 8, 4, 0, 2 * Math.PI) })
            p.body(function (c) {
                c.moveTo(4, 20.5)
                c.bezierCurveTo(4, 16, 8, 14.3, 12, 14.3)
                c.bezierCurveTo(16, 14.3, 20, 16, 20, 20.5)
                c.closePath()
            })
        },
        "calendar_today": function (p) {
            p.body(function (c) { c.roundedRect(3.5, 5, 17, 15.5, 2, 2) })
            p.cut(function (c) { c.moveTo(3.5, 9.5); c.lineTo(20.5, 9.5) })
            p.cutFill(function (c) { c.rect(13.5, 13.5, 3.5, 3.5) })
            p.mark(function (c) { c.moveTo(8, 2.5); c.lineTo(8, 6); c.moveTo(16, 2.5); c.lineTo(16, 6) })
        },
        "school": function (p) {
            p.body(function (c) { c.moveTo(12, 4); c.lineTo(22, 9); c.lineTo(12, 14); c.lineTo(2, 9); c.closePath() })
            p.body(function (c) {
                c.moveTo(6, 12); c.lineTo(6, 16.2)
                c.quadraticCurveTo(12, 20.5, 18, 16.2)
                c.lineTo(18, 12); c.lineTo(12, 15); c.closePath()
            })
            p.mark(function (c) { c.moveTo(20.5, 10); c.lineTo(20.5, 16) })
        },
        "monetization_on": function (p) {
            p.body(function (c) { c.arc(12, 12, 9.5, 0, 2 * Math.PI) })
            p.cut(function (c) {
                c.moveTo(15, 9.3)
                c.bezierCurveTo(14.4, 7.4, 9, 7.3, 9, 9.7)
                c.bezierCurveTo(9, 12.1, 15, 11.7, 15, 14.3)
                c.bezierCurveTo(15, 16.8, 9.6, 16.7, 9, 14.8)
                c.moveTo(12, 6); c.lineTo(12, 18)
            })
        },
        "account_balance_wallet": function (p) {
            p.body(function (c) { c.roundedRect(3, 5, 18, 14, 2.5, 2.5) })
            p.cut(function (c) { c.roundedRect(13, 9.5, 8, 5, 1.5, 1.5) })
            p.cutFill(function (c) { c.arc(16, 12, 1, 0, 2 * Math.PI) })
        },
        "quiz": function (p) {
            p.body(function (c) { c.roundedRect(6.5, 2.5, 15, 15, 2, 2) })
            p.mark(function (c) { c.moveTo(3, 6.5); c.lineTo(3, 21); c.lineTo(17.5, 21) })
            p.cut(function (c) {
                c.moveTo(11.5, 8.3)
                c.bezierCurveTo(11.5, 5.4, 16.5, 5.4, 16.5, 8.3)
                c.bezierCurveTo(16.5, 10.2, 14, 10.3, 14, 12.2)
            })
            p.cutFill(function (c) { c.arc(14, 14.8, 0.9, 0, 2 * Math.PI) })
        },
        "description": function (p) {
            p.body(function (c) {
                c.moveTo(6, 2.5); c.lineTo(14, 2.5); c.lineTo(19, 7.5); c.lineTo(19, 21.5); c.lineTo(6, 21.5)
                c.closePath()
            })
            p.cut(function (c) {
                c.moveTo(9, 12); c.lineTo(16, 12)
                c.moveTo(9, 15.5); c.lineTo(16, 15.5)
                c.moveTo(9, 19); c.lineTo(13.5, 19)
            })
        },
        "menu_book": function (p) {
            p.body(function (c) {
                c.moveTo(11.2, 6.3)
                c.bezierCurveTo(9, 4.8, 5.5, 4.5, 2.5, 5.5)
                c.lineTo(2.5, 19)
                c.bezierCurveTo(5.5, 18, 9, 18.3, 11.2, 19.8)
                c.closePath()
            })
            p.body(function (c) {
                c.moveTo(12.8, 6.3)
                c.bezierCurveTo(15, 4.8, 18.5, 4.5, 21.5, 5.5)
                c.lineTo(21.5, 19)
                c.bezierCurveTo(18.5, 18, 15, 18.3, 12.8, 19.8)
                c.closePath()
            })
            p.cut(function (c) { c.moveTo(15, 9.5); c.lineTo(19, 9); c.moveTo(15, 12.5); c.lineTo(19, 12) })
        },
        "assignment": function (p) {
            p.body(function (c) { c.roundedRect(4.5, 4, 15, 18, 2, 2) })
            p.mark(function (c) { c.roundedRect(9, 2, 6, 4, 1.2, 1.2) })
            p.cut(function (c) {
                c.moveTo(8, 10.5); c.lineTo(16, 10.5)
                c.moveTo(8, 14); c.lineTo(16, 14)
                c.moveTo(8, 17.5); c.lineTo(13, 17.5)
            })
        },
        "work": function (p) {
            p.body(function (c) { c.roundedRect(2.5, 7, 19, 13, 2, 2) })
            p.mark(function (c) {
                c.moveTo(9, 7); c.lineTo(9, 5); c.quadraticCurveTo(9, 4, 10, 4)
                c.lineTo(14, 4); c.quadraticCurveTo(15, 4, 15, 5); c.lineTo(15, 7)
            })
            p.cut(function (c) { c.moveTo(2.5, 12.5); c.lineTo(21.5, 12.5) })
        },
        "emoji_events": function (p) {
            p.body(function (c) {
                c.moveTo(7, 3.5); c.lineTo(17, 3.5); c.lineTo(17, 9)
                c.bezierCurveTo(17, 12, 14.8, 14, 12, 14)
                c.bezierCurveTo(9.2, 14, 7, 12, 7, 9)
                c.closePath()
            })
            p.body(function (c) { c.roundedRect(8, 18.5, 8, 3, 1, 1) })
            p.mark(function (c) {
                c.moveTo(7, 5.5); c.lineTo(4, 5.5); c.lineTo(4, 7.5); c.bezierCurveTo(4, 9.5, 5.5, 10.8, 7.3, 11)
                c.moveTo(17, 5.5); c.lineTo(20, 5.5); c.lineTo(20, 7.5); c.bezierCurveTo(20, 9.5, 18.5, 10.8, 16.7, 11)
                c.moveTo(12, 14); c.lineTo(12, 18.5)
            })
        },
        "settings": function (p) {
            p.body(function (c) {
                const teeth = 8
                for (let i = 0; i < teeth; ++i) {
                    const a = i * 2 * Math.PI / teeth
                    const points = [[a - 0.3, 7.6], [a - 0.2, 10], [a + 0.2, 10], [a + 0.3, 7.6]]
                    for (let k = 0; k < points.length; ++k) {
                        const x = 12 + points[k][1] * Math.cos(points[k][0])
                        const y = 12 + points[k][1] * Math.sin(points[k][0])
                        if (i === 0 && k === 0)
                            c.moveTo(x, y)
                        else
                            c.lineTo(x, y)
                    }
                }
                c.closePath()
            })
            p.cutFill(function (c) { c.arc(12, 12, 3, 0, 2 * Math.PI) })
        },
        "touch_app": function (p) {
            p.body(function (c) {
                c.moveTo(8.5, 12.5); c.lineTo(8.5, 4.8)
                c.bezierCurveTo(8.5, 3.2, 11.5, 3.2, 11.5, 4.8)
                c.lineTo(11.5, 10); c.lineTo(17, 11)
                c.bezierCurveTo(18.5, 11.3, 19.3, 12.5, 19, 14)
                c.lineTo(18, 19.5)
                c.bezierCurveTo(17.8, 20.5, 17, 21.2, 16, 21.2)
                c.lineTo(11, 21.2)
                c.bezierCurveTo(10.3, 21.2, 9.7, 20.9, 9.3, 20.3)
                c.lineTo(5.2, 14.5)
                c.bezierCurveTo(4.6, 13.6, 5.6, 12.4, 6.6, 12.9)
                c.closePath()
            })
        },
        "close": function (p) {
            p.mark(function (c) { c.moveTo(6, 6); c.lineTo(18, 18); c.moveTo(18, 6); c.lineTo(6, 18) })
        },
        "arrow_upward": function (p) {
            p.mark(function (c) { c.moveTo(12, 20); c.lineTo(12, 5); c.moveTo(6, 11); c.lineTo(12, 5); c.lineTo(18, 11) })
        }
    })

    onPaint: {
        const c = getContext("2d")
        c.reset()
        const draw = drawings[shape]
        if (!draw || width <= 0 || height <= 0)
            return
        c.scale(width / 24, height / 24)
        c.lineWidth = 1.8
        c.lineCap = "round"
        c.lineJoin = "round"
        const outline = outlined
        const fg = color
        const cut = cutColor
        function stroke(path, style) {
            c.beginPath(); path(c); c.strokeStyle = style; c.stroke()
        }
        function fill(path, style) {
            c.beginPath(); path(c); c.fillStyle = style; c.fill()
        }
        draw({
            body: function (path) { outline ? stroke(path, fg) : fill(path, fg) },
            cut: function (path) { stroke(path, outline ? fg : cut) },
            cutFill: function (path) { outline ? stroke(path, fg) : fill(path, cut) },
            mark: function (path) { stroke(path, fg) }
        })
    }
}
