/*
 * Paints the navigation icons from vector paths. A table maps a base name to a drawing function,
 * and the drawings only describe shapes through a Pen; NavIcon::paint() decides whether a shape is
 * filled, stroked or cut out. To do so it strips the outline suffix from the name, looks the
 * drawing up, scales the painter from the grid to the item's size and hands over a Pen bound to
 * the current colours. The setters store a value, signal the change and ask for a repaint.
 */
#include "core/navigation/nav_icon.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>

#include <cmath>
#include <functional>
#include <numbers>

namespace kelmor {

namespace {

// Each drawing gets a pen with four strokes: body (filled, or outlined), cut (inner
// lines: the background colour on a filled body), cut fill (a filled inner spot) and
// mark (always in the icon colour).
struct Pen {
    // The callbacks hold references to locals of NavIcon::paint(), so a drawing may call them only
    // while it runs and must not keep the Pen. Later calls paint over earlier ones, so a body has
    // to come before its cuts.
    std::function<void(const QPainterPath &)> body;
    std::function<void(const QPainterPath &)> cut;
    std::function<void(const QPainterPath &)> cutFill;
    std::function<void(const QPainterPath &)> mark;
};

using Drawing = void (*)(const Pen &);

// x and y are the centre: circle(12, 8, 4) covers 8 to 16 across and 4 to 12 down.
QPainterPath circle(double x, double y, double r)
{
    QPainterPath path;
    path.addEllipse(QPointF(x, y), r, r);
    return path;
}

// Here x and y are the top left corner; r is the corner radius in grid units.
QPainterPath roundedRect(double x, double y, double w, double h, double r)
{
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

QPainterPath rect(double x, double y, double w, double h)
{
    QPainterPath path;
    path.addRect(QRectF(x, y, w, h));
    return path;
}

// Straight segments: each list of points is one open line.
QPainterPath lines(std::initializer_list<std::initializer_list<QPointF>> strokes)
{
    QPainterPath path;
    for (const auto &stroke : strokes) {
        // Reset for each list, so its first point is a moveTo and no line joins it to the stroke
        // before.
        bool first = true;
        for (const QPointF &point : stroke) {
            if (first)
                path.moveTo(point);
            else
                path.lineTo(point);
            first = false;
        }
    }
    return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    // The points become a single stroke and closeSubpath() adds the last edge, so callers do not
    // repeat the first point: the diamond in "school" gets its edge from (2, 9) to (12, 4) this
    // way.
    QPainterPath path = lines({points});
    path.closeSubpath();
    return path;
}

const QHash<QString, Drawing> &drawings()
{
    // Built on the first call and kept, so iterators from separate calls belong to the same table.
    // The keys carry no outline suffix. The lambdas capture nothing, which lets them convert to
    // plain Drawing pointers.
    static const QHash<QString, Drawing> table = {
        {QStringLiteral("person"),
         [](const Pen &p) {
             p.body(circle(12, 8, 4));
             QPainterPath shoulders;
             shoulders.moveTo(4, 20.5);
             shoulders.cubicTo(4, 16, 8, 14.3, 12, 14.3);
             shoulders.cubicTo(16, 14.3, 20, 16, 20, 20.5);
             shoulders.closeSubpath();
             p.body(shoulders);
         }},
        {QStringLiteral("calendar_today"),
         [](const Pen &p) {
             p.body(roundedRect(3.5, 5, 17, 15.5, 2));
             // 3.5 + 17 = 20.5, so the line runs from edge to edge of the body.
             p.cut(lines({{{3.5, 9.5}, {20.5, 9.5}}}));
             p.cutFill(rect(13.5, 13.5, 3.5, 3.5));
             p.mark(lines({{{8, 2.5}, {8, 6}}, {{16, 2.5}, {16, 6}}}));
         }},
        {QStringLiteral("school"),
         [](const Pen &p) {
             p.body(polygon({{12, 4}, {22, 9}, {12, 14}, {2, 9}}));
             QPainterPath gown;
             // The upper edge runs parallel to the lower edge of the diamond, one unit below it:
             // at x = 6 the diamond ends at y = 11 and this shape starts at 12. In the filled form
             // that leaves a visible gap.
             gown.moveTo(6, 12);
             gown.lineTo(6, 16.2);
             gown.quadTo(12, 20.5, 18, 16.2);
             gown.lineTo(18, 12);
             gown.lineTo(12, 15);
             gown.closeSubpath();
             p.body(gown);
             p.mark(lines({{{20.5, 10}, {20.5, 16}}}));
         }},
        {QStringLiteral("monetization_on"),
         [](const Pen &p) {
             p.body(circle(12, 12, 9.5));
             QPainterPath dollar;
             dollar.moveTo(15, 9.3);
             dollar.cubicTo(14.4, 7.4, 9, 7.3, 9, 9.7);
             dollar.cubicTo(9, 12.1, 15, 11.7, 15, 14.3);
             dollar.cubicTo(15, 16.8, 9.6, 16.7, 9, 14.8);
             // A new subpath, so that the vertical bar is not joined to the end of the curve.
             dollar.moveTo(12, 6);
             dollar.lineTo(12, 18);
             p.cut(dollar);
         }},
        {QStringLiteral("account_balance_wallet"),
         [](const Pen &p) {
             p.body(roundedRect(3, 5, 18, 14, 2.5));
             // Flush with the body on the right: 13 + 8 and 3 + 18 both give 21.
             p.cut(roundedRect(13, 9.5, 8, 5, 1.5));
             p.cutFill(circle(16, 12, 1));
         }},
        {QStringLiteral("quiz"),
         [](const Pen &p) {
             p.body(roundedRect(6.5, 2.5, 15, 15, 2));
             // Lies outside the body, on whatever is behind the icon, so it is a mark and not a
             // cut.
             p.mark(lines({{{3, 6.5}, {3, 21}, {17.5, 21}}}));
             QPainterPath question;
             question.moveTo(11.5, 8.3);
             question.cubicTo(11.5, 5.4, 16.5, 5.4, 16.5, 8.3);
             question.cubicTo(16.5, 10.2, 14, 10.3, 14, 12.2);
             p.cut(question);
             p.cutFill(circle(14, 14.8, 0.9));
         }},
        {QStringLiteral("description"),
         [](const Pen &p) {
             p.body(polygon({{6, 2.5}, {14, 2.5}, {19, 7.5}, {19, 21.5}, {6, 21.5}}));
             p.cut(lines({{{9, 12}, {16, 12}}, {{9, 15.5}, {16, 15.5}}, {{9, 19}, {13.5, 19}}}));
         }},
        {QStringLiteral("menu_book"),
         [](const Pen &p) {
             QPainterPath left;
             left.moveTo(11.2, 6.3);
             left.cubicTo(9, 4.8, 5.5, 4.5, 2.5, 5.5);
             left.lineTo(2.5, 19);
             left.cubicTo(5.5, 18, 9, 18.3, 11.2, 19.8);
             left.closeSubpath();
             p.body(left);
             // Mirrors the left page around x = 12 (11.2 becomes 12.8, 2.5 becomes 21.5). The 1.6
             // units between the pages stay empty in the filled form; in outline the strokes, 0.9
             // to each side, meet there.
             QPainterPath right;
             right.moveTo(12.8, 6.3);
             right.cubicTo(15, 4.8, 18.5, 4.5, 21.5, 5.5);
             right.lineTo(21.5, 19);
             right.cubicTo(18.5, 18, 15, 18.3, 12.8, 19.8);
             right.closeSubpath();
             p.body(right);
             p.cut(lines({{{15, 9.5}, {19, 9}}, {{15, 12.5}, {19, 12}}}));
         }},
        {QStringLiteral("assignment"),
         [](const Pen &p) {
             p.body(roundedRect(4.5, 4, 15, 18, 2));
             p.mark(roundedRect(9, 2, 6, 4, 1.2));
             p.cut(lines({{{8, 10.5}, {16, 10.5}}, {{8, 14}, {16, 14}}, {{8, 17.5}, {13, 17.5}}}));
         }},
        {QStringLiteral("work"),
         [](const Pen &p) {
             p.body(roundedRect(2.5, 7, 19, 13, 2));
             QPainterPath handle;
             handle.moveTo(9, 7);
             handle.lineTo(9, 5);
             handle.quadTo(9, 4, 10, 4);
             handle.lineTo(14, 4);
             handle.quadTo(15, 4, 15, 5);
             handle.lineTo(15, 7);
             p.mark(handle);
             p.cut(lines({{{2.5, 12.5}, {21.5, 12.5}}}));
         }},
        {QStringLiteral("emoji_events"),
         [](const Pen &p) {
             QPainterPath cup;
             cup.moveTo(7, 3.5);
             cup.lineTo(17, 3.5);
             cup.lineTo(17, 9);
             cup.cubicTo(17, 12, 14.8, 14, 12, 14);
             cup.cubicTo(9.2, 14, 7, 12, 7, 9);
             cup.closeSubpath();
             p.body(cup);
             p.body(roundedRect(8, 18.5, 8, 3, 1));
             QPainterPath handles;
             handles.moveTo(7, 5.5);
             handles.lineTo(4, 5.5);
             handles.lineTo(4, 7.5);
             handles.cubicTo(4, 9.5, 5.5, 10.8, 7.3, 11);
             handles.moveTo(17, 5.5);
             handles.lineTo(20, 5.5);
             handles.lineTo(20, 7.5);
             handles.cubicTo(20, 9.5, 18.5, 10.8, 16.7, 11);
             // The stem shares this path: it runs from the bottom of the cup at 14 to the top of
             // the base at 18.5.
             handles.moveTo(12, 14);
             handles.lineTo(12, 18.5);
             p.mark(handles);
         }},
        {QStringLiteral("settings"),
         [](const Pen &p) {
             QPainterPath gear;
             constexpr int teeth = 8;
             for (int i = 0; i < teeth; ++i) {
                 const double a = i * 2 * std::numbers::pi / teeth;
                 // Each corner is {angle, radius}: from the root at 7.6 out to the tip at 10 and
                 // back. For i = 0 the second corner has angle -0.2, which gives about (21.8,
                 // 10.0). The next tooth starts about 0.19 radians after this one ends, and the
                 // lineTo between them forms the bottom of the gap.
                 const double points[4][2] = {{a - 0.3, 7.6}, {a - 0.2, 10}, {a + 0.2, 10}, {a + 0.3, 7.6}};
                 for (int k = 0; k < 4; ++k) {
                     const QPointF at(12 + points[k][1] * std::cos(points[k][0]),
                                      12 + points[k][1] * std::sin(points[k][0]));
                     if (i == 0 && k == 0)
                         gear.moveTo(at);
                     else
                         gear.lineTo(at);
                 }
             }
             gear.closeSubpath();
             p.body(gear);
             // The hub is painted over the gear, not left out of it, so the filled form shows the
             // cut colour there and not what lies behind the icon.
             p.cutFill(circle(12, 12, 3));
         }},
        {QStringLiteral("touch_app"),
         [](const Pen &p) {
             QPainterPath hand;
             hand.moveTo(8.5, 12.5);
             hand.lineTo(8.5, 4.8);
             hand.cubicTo(8.5, 3.2, 11.5, 3.2, 11.5, 4.8);
             hand.lineTo(11.5, 10);
             hand.lineTo(17, 11);
             hand.cubicTo(18.5, 11.3, 19.3, 12.5, 19, 14);
             hand.lineTo(18, 19.5);
             hand.cubicTo(17.8, 20.5, 17, 21.2, 16, 21.2);
             hand.lineTo(11, 21.2);
             hand.cubicTo(10.3, 21.2, 9.7, 20.9, 9.3, 20.3);
             hand.lineTo(5.2, 14.5);
             hand.cubicTo(4.6, 13.6, 5.6, 12.4, 6.6, 12.9);
             hand.closeSubpath();
             p.body(hand);
         }},
        {QStringLiteral("close"), [](const Pen &p) { p.mark(lines({{{6, 6}, {18, 18}}, {{18, 6}, {6, 18}}})); }},
        {QStringLiteral("arrow_upward"),
         [](const Pen &p) { p.mark(lines({{{12, 20}, {12, 5}}, {{6, 11}, {12, 5}, {18, 11}}})); }},
    };
    return table;
}

const QRegularExpression &outlineSuffix()
{
    // Only the "d" is optional: "work_outline" and "school_outlined" match, "work" does not.
    static const QRegularExpression suffix(QStringLiteral("_outlined?$"));
    return suffix;
}

} // namespace

NavIcon::NavIcon(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    setImplicitSize(24, 24);
    // paint() scales the drawing to the item's size, so a resize needs a repaint.
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void NavIcon::paint(QPainter *painter)
{
    const bool outlined = m_name.contains(outlineSuffix());
    // remove() changes the string it is called on, so it gets a copy and m_name keeps its suffix.
    const auto drawing = drawings().constFind(QString(m_name).remove(outlineSuffix()));
    // An unknown or empty name leaves the item blank without any message.
    if (drawing == drawings().constEnd() || width() <= 0 || height() <= 0)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // Each axis has its own factor, so a 48 × 24 item shows the icon at double width. The pen
    // scales along: 1.8 becomes 3.6 at 48 × 48.
    painter->scale(width() / 24, height() / 24);
    const auto stroke = [painter](const QPainterPath &path, const QColor &colour) {
        painter->strokePath(path, QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    };
    const auto fill = [painter](QPainterPath path, const QColor &colour) {
        // Winding fill keeps overlapping parts of a path filled where the default odd-even rule
        // could leave holes. Setting it changes the path, hence the parameter by value.
        path.setFillRule(Qt::WindingFill);
        painter->fillPath(path, colour);
    };
    const QColor fg = m_color;
    // Used by the filled form only. With the default colours "quiz" is a black sheet with a white
    // question mark; "quiz_outlined" strokes all its parts in black.
    const QColor cut = m_cutColor;
    (*drawing)(Pen{
        [&](const QPainterPath &path) { outlined ? stroke(path, fg) : fill(path, fg); },
        [&](const QPainterPath &path) { stroke(path, outlined ? fg : cut); },
        [&](const QPainterPath &path) { outlined ? stroke(path, fg) : fill(path, cut); },
        [&](const QPainterPath &path) { stroke(path, fg); },
    });
}

void NavIcon::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    update();
}

void NavIcon::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void NavIcon::setCutColor(const QColor &color)
{
    if (m_cutColor == color)
        return;
    m_cutColor = color;
    // Both colour properties share this signal, so bindings to `color` are evaluated again as
    // well.
    Q_EMIT colorChanged();
    update();
}

} // namespace kelmor
