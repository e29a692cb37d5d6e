/*
 * Draws the tutorial's dimming with rounded holes and lets input through rectangular ones.
 * HoleDimming keeps its shape in a HoleClipper; both shape setters go through reclip(), which
 * swaps the clipper, notifies and repaints only on a real change. ClickThroughOverlay holds its
 * own list of holes, so the two items agree only while both are given the same rectangles.
 */
#include "shell/tutorial_overlay_items.h"

#include <QPainter>

#include <algorithm>

namespace kelmor {

QList<QRectF> rectsFromVariant(const QVariantList &list)
{
    // A skipped entry leaves no gap: from rect, text, rect the last one gets index 1 and so is
    // rounded by radii[1].
    QList<QRectF> rects;
    for (const QVariant &value : list)
        if (value.canConvert<QRectF>())
            rects << value.toRectF();
    return rects;
}

QVariantList rectsToVariant(const QList<QRectF> &rects)
{
    QVariantList list;
    for (const QRectF &rect : rects)
        list << rect;
    return list;
}

HoleClipper::HoleClipper(QList<QRectF> holes, double defaultRadius, QList<double> radii)
    : m_holes(std::move(holes))
    , m_defaultRadius(defaultRadius)
    , m_radii(std::move(radii))
{
}

QPainterPath HoleClipper::getClip(const QSizeF &size) const
{
    QPainterPath clip;
    clip.addRect(QRectF(QPointF(0, 0), size));
    for (qsizetype i = 0; i < m_holes.size(); ++i) {
        const double radius = i < m_radii.size() ? m_radii.at(i) : m_defaultRadius;
        QPainterPath hole;
        hole.addRoundedRect(m_holes.at(i), radius, radius);
        // Cutting the holes one by one keeps the overlap of two holes open.
        clip = clip.subtracted(hole);
    }
    return clip;
}

bool HoleClipper::shouldReclip(const HoleClipper &old) const
{
    return m_holes != old.m_holes || m_radii != old.m_radii;
}

HoleDimming::HoleDimming(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this]() { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this]() { update(); });
}

void HoleDimming::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(m_clipper.getClip(size()), m_color);
}

void HoleDimming::setHoles(const QVariantList &holes)
{
    reclip(HoleClipper(rectsFromVariant(holes), 16, m_radii));
}

QVariantList HoleDimming::radii() const
{
    QVariantList list;
    for (const double radius : m_radii)
        list << radius;
    return list;
}

void HoleDimming::setRadii(const QVariantList &radii)
{
    // m_radii outlives the clipper, because setHoles() builds each new one from it. A value that
    // does not convert becomes 0, a square corner, and keeps its place so that later radii still
    // match their holes.
    m_radii.clear();
    for (const QVariant &radius : radii)
        m_radii << radius.toDouble();
    reclip(HoleClipper(m_clipper.holes(), 16, m_radii));
}

void HoleDimming::reclip(HoleClipper next)
{
    if (!next.shouldReclip(m_clipper))
        return;
    m_clipper = std::move(next);
    Q_EMIT shapeChanged();
    update();
}

void HoleDimming::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

ClickThroughOverlay::ClickThroughOverlay(QQuickItem *parent)
    : QQuickItem(parent)
{
    // Children are offered a point only where this item takes it.
    setFlag(ItemClipsChildrenToShape, true);
}

bool ClickThroughOverlay::contains(const QPointF &point) const
{
    // The test uses the plain rectangle, so the corners that rounding leaves dimmed pass input
    // through as well.
    if (std::any_of(m_holes.begin(), m_holes.end(), [&point](const QRectF &hole) { return hole.contains(point); }))
        return false;
    return QQuickItem::contains(point);
}

void ClickThroughOverlay::setHoles(const QVariantList &holes)
{
    QList<QRectF> next = rectsFromVariant(holes);
    if (next == m_holes)
        return;
    m_holes = std::move(next);
    Q_EMIT holesChanged();
}

} // namespace kelmor
