#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

namespace kelmor {

// The picture of a cathode-ray screen laid over the terminal skin: faint green scan
// lines and darkened edges. It depends on the size alone.
namespace crt {
inline constexpr qreal kLinePitch = 4;
inline constexpr qreal kLineHeight = 2;
// Green 27/255/0 at 3 % opacity.
QColor scanLineColor();
// Lines 2 high every 4 from the top: y = 0, 4, 8 … while y < height.
QList<QRectF> scanLines(qreal width, qreal height);
// Scan lines, then the vignette: black from transparent at 0.75 of the radius to 50 %
// at the radius (0.85 of the shorter side, centred), and 50 % beyond it.
void paint(QPainter &painter, qreal width, qreal height);
} // namespace crt

// Draws the CRT picture. It takes no input (pointer events go to the content below)
// and keeps the picture of its current size, so changes of the content below never
// repaint it; only a new size does.
class CrtScanlinePainter : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit CrtScanlinePainter(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;
    // How many pictures were drawn so far: one per size.
    int renders() const { return m_renders; }

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    const QImage &picture(qreal devicePixelRatio);

    QImage m_picture;
    QSize m_pictureSize;
    int m_renders = 0;
};

} // namespace kelmor
