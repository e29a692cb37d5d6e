/*
 * Paints scan lines and a vignette into an image once, then copies that image to the screen at
 * each paint. The image is made in device pixels but drawn in the item's logical units, and it is
 * made again when its pixel size changes.
 */
#include "core/widgets/crt_scanline_painter.h"

#include <QPainter>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>

namespace kelmor {

namespace crt {

QColor scanLineColor()
{
    QColor color(27, 255, 0);
    color.setAlphaF(0.03f);
    return color;
}

QList<QRectF> scanLines(qreal width, qreal height)
{
    QList<QRectF> lines;
    for (qreal y = 0; y < height; y += kLinePitch)
        lines.append(QRectF(0, y, width, kLineHeight));
    return lines;
}

void paint(QPainter &painter, qreal width, qreal height)
{
    QPainterPath path;
    // The rectangles do not overlap, so one fill tints each line equally. The last may reach past
    // the bottom: height 5 gives lines at 0 and 4, the second ending at 6.
    for (const QRectF &line : scanLines(width, height))
        path.addRect(line);
    painter.fillPath(path, scanLineColor());

    const qreal radius = 0.85 * std::min(width, height);
    if (radius <= 0)
        return;
    // For 400 × 300 the radius is 255: clear up to 191.25 from the centre, then darkening to about
    // 46 % at the corners, 250 away.
    QRadialGradient vignette(QPointF(width / 2, height / 2), radius);
    vignette.setSpread(QGradient::PadSpread);
    vignette.setColorAt(0.75, QColor(0, 0, 0, 0));
    QColor edge(Qt::black);
    edge.setAlphaF(0.5f);
    vignette.setColorAt(1.0, edge);
    painter.fillRect(QRectF(0, 0, width, height), vignette);
}

} // namespace crt

CrtScanlinePainter::CrtScanlinePainter(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    setAcceptTouchEvents(false);
    setEnabled(false);
}

void CrtScanlinePainter::paint(QPainter *painter)
{
    const qreal dpr = window() ? window()->effectiveDevicePixelRatio() : 1.0;
    painter->drawImage(QPointF(0, 0), picture(dpr));
}

const QImage &CrtScanlinePainter::picture(qreal devicePixelRatio)
{
    // Rounded up so that a fractional size is still covered: 100.5 units at ratio 1.5 need 151
    // pixels.
    const QSize pixels(qCeil(width() * devicePixelRatio), qCeil(height() * devicePixelRatio));
    if (pixels == m_pictureSize && !m_picture.isNull())
        return m_picture;
    m_pictureSize = pixels;
    m_picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_picture.setDevicePixelRatio(devicePixelRatio);
    m_picture.fill(Qt::transparent);
    // An empty item gives a null image, on which a painter cannot begin.
    if (!m_picture.isNull()) {
        QPainter painter(&m_picture);
        painter.setRenderHint(QPainter::Antialiasing, false);
        crt::paint(painter, width(), height());
    }
    ++m_renders;
    return m_picture;
}

void CrtScanlinePainter::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

} // namespace kelmor
