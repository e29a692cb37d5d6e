#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickPaintedItem>

namespace kelmor {

// Rectangles from a QML list of rects (anything else in it is skipped), and back.
QList<QRectF> rectsFromVariant(const QVariantList &list);
QVariantList rectsToVariant(const QList<QRectF> &rects);

// The dimmed area of the tutorial: a box with rounded holes cut out one after another.
class HoleClipper {
public:
    HoleClipper(QList<QRectF> holes, double defaultRadius = 16, QList<double> radii = {});

    // The rectangle (0, 0, size) less each hole, rounded by its radius (radii[i], or the
    // default radius where the list has no entry i).
    QPainterPath getClip(const QSizeF &size) const;
    // False only when the holes and radii are the same as the other's.
    bool shouldReclip(const HoleClipper &old) const;

    const QList<QRectF> &holes() const { return m_holes; }

private:
    QList<QRectF> m_holes;
    double m_defaultRadius;
    QList<double> m_radii;
};

// Fills everything but the holes with one colour.
class HoleDimming : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList holes READ holes WRITE setHoles NOTIFY shapeChanged)
    Q_PROPERTY(QVariantList radii READ radii WRITE setRadii NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit HoleDimming(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    QVariantList holes() const { return rectsToVariant(m_clipper.holes()); }
    void setHoles(const QVariantList &holes);
    QVariantList radii() const;
    void setRadii(const QVariantList &radii);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

Q_SIGNALS:
    void shapeChanged();
    void colorChanged();

private:
    void reclip(HoleClipper next);

    QList<double> m_radii;
    HoleClipper m_clipper{{}};
    QColor m_color = QColor(0, 0, 0, 184);
};

// Lets pointer events through its holes to whatever lies below: a point inside a hole is
// not part of this item, nor of anything inside it (it clips its children's input).
class ClickThroughOverlay : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariantList holes READ holes WRITE setHoles NOTIFY holesChanged)

public:
    explicit ClickThroughOverlay(QQuickItem *parent = nullptr);

    bool contains(const QPointF &point) const override;

    QVariantList holes() const { return rectsToVariant(m_holes); }
    void setHoles(const QVariantList &holes);

Q_SIGNALS:
    void holesChanged();

private:
    QList<QRectF> m_holes;
};

} // namespace kelmor
