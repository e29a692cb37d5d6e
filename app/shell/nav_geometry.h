#pragma once

#include "features/tutorial/tutorial_notifier.h"

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kelmor {

// The measures of the navigation shell and its tutorial, as plain functions.
namespace nav_geometry {

// The bar for `count` sections (placeholders included) in a window `windowWidth` wide:
// 80 per section plus 16, at most the window less 12 on each side. A count between two
// whole numbers is a bar on its way from one to the other.
double barWidth(double windowWidth, double count);
// The bar's inner padding: 8 left and right.
inline constexpr double kBarRowPadding = 16;
// One slot of the item row `rowWidth` wide.
double slotWidth(double rowWidth, int count);

struct BarItemMetrics {
    double itemWidth = 0; // clamp(slot, 48, 88)
    double pillWidth = 0; // clamp(item - 6, 42, 76)
    double labelSize = 0; // 11 from an item width of 64, else 10
};
BarItemMetrics barItemMetrics(double slotWidth);

// The widest a panel chip may be.
double panelChipMaxWidth(double windowWidth, double horizontalInsets = 0);

// An upward swipe opens the panel: further than 48 up, or faster than 200 px/s up.
bool opensPanel(double dy, double velocityY);
// A downward fling faster than 200 px/s closes it.
bool closesPanel(double velocityY);

// The panel's motion at controller value `value` (0 closed … 1 open).
double easeOutCubic(double t);
double panelSlide(double value); // shifted down by this many pixels
double panelScale(double value);

// Children of the given sizes wrapped into runs no wider than `width`, each run centred,
// `spacing` between neighbours and `runSpacing` between runs; tops aligned in a run.
struct WrapLayout {
    QList<QPointF> positions;
    double height = 0;
};
WrapLayout centredWrap(const QList<QSizeF> &sizes, double width, double spacing, double runSpacing);

// The zone under a pointer at `x` on a drop target `width` wide split into `count` zones.
int dragZoneIndex(double x, double width, int count);

// The drop placeholder of a slot: the box, and the rounded mark inside it.
QSizeF placeholderBox(double slotWidth);
QSizeF placeholderMark(double slotWidth);

// The tutorial card may reach down to 24 above the highest hole, but never shorter than
// 160 unless the window itself has less room.
double tutorialCardHeightLimit(double smallestHoleTop, double height, double topInset, double bottomInset);

// The ease-in-out curve over the part of [a, b] that t has covered.
double phase(double t, double a, double b);

// The hand of the tutorial at animation value t: opacity, press, hold and the pointer.
struct HandPose {
    double opacity = 0;
    double press = 0;
    double hold = 0;
    QPointF position;
};
// `start` and `end` are the centres of the first panel chip and the first bar item;
// `lastHole` the centre of the last hole.
HandPose handPose(TutorialStep step, double t, QPointF start, QPointF end, QPointF lastHole);
// The animation period of a step, in milliseconds.
int handPeriodMs(TutorialStep step);

} // namespace nav_geometry

// The same measures for the views.
class NavGeometry : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE double barWidth(double windowWidth, double count) const;
    Q_INVOKABLE double slotWidth(double rowWidth, int count) const;
    // {itemWidth, pillWidth, labelSize}
    Q_INVOKABLE QVariantMap barItemMetrics(double slotWidth) const;
    Q_INVOKABLE double panelChipMaxWidth(double windowWidth) const;
    Q_INVOKABLE bool opensPanel(double dy, double velocityY) const;
    Q_INVOKABLE bool closesPanel(double velocityY) const;
    // {positions: [point], height} for sizes given as a list of size values.
    Q_INVOKABLE QVariantMap centredWrap(const QVariantList &sizes, double width, double spacing,
                                        double runSpacing) const;
    Q_INVOKABLE double panelSlide(double value) const;
    Q_INVOKABLE double panelScale(double value) const;
    Q_INVOKABLE QSizeF placeholderBox(double slotWidth) const;
    Q_INVOKABLE QSizeF placeholderMark(double slotWidth) const;
    Q_INVOKABLE double tutorialCardHeightLimit(double smallestHoleTop, double height, double topInset,
                                               double bottomInset) const;
    // {opacity, press, hold, x, y} for the step's index
    Q_INVOKABLE QVariantMap handPose(int step, double t, QPointF start, QPointF end, QPointF lastHole) const;
    Q_INVOKABLE int handPeriodMs(int step) const;
};

} // namespace kelmor
