/*
 * Turns window sizes, pointer positions and animation values into the sizes, places and yes-or-no
 * answers the navigation bar, its panel and the tutorial hand are drawn from. The free functions
 * do the arithmetic and keep no state, so a result depends on the arguments alone. The class
 * methods at the end forward to them for QML: structs become maps with named keys, and a step's
 * number becomes a TutorialStep on the way in. Larger results build on the small ones, as handPose
 * does on phase and the panel's slide and scale do on easeOutCubic.
 */
#include "shell/nav_geometry.h"

#include "core/theme/kelm_motion.h"

#include <QSizeF>

#include <algorithm>
#include <cmath>

namespace kelmor {

namespace nav_geometry {

// Four sections ask for 4 * 80 + 16 = 336; a window 300 wide allows only 276. A count below 1 is
// measured as 1, so an empty bar still has a width.
double barWidth(double windowWidth, double count)
{
    return std::min(windowWidth - 24, std::max(count, 1.0) * 80 + 16);
}

// A count of 0 gives the whole row instead of a division by zero.
double slotWidth(double rowWidth, int count) { return rowWidth / std::max(count, 1); }

BarItemMetrics barItemMetrics(double slot)
{
    BarItemMetrics m;
    m.itemWidth = std::clamp(slot, 48.0, 88.0);
    // Taken from the clamped item, not from the slot: a slot of 80 gives a pill of 74, while a
    // slot of 40 gives an item of 48 and a pill of 42.
    m.pillWidth = std::clamp(m.itemWidth - 6, 42.0, 76.0);
    m.labelSize = m.itemWidth >= 64 ? 11 : 10;
    return m;
}

double panelChipMaxWidth(double windowWidth, double horizontalInsets)
{
    return std::max(windowWidth - 72 - horizontalInsets, 48.0);
}

// Up is negative here, and both limits are exclusive: a dy of exactly -48 does not open the panel
// by itself.
bool opensPanel(double dy, double velocityY) { return dy < -48 || velocityY < -200; }

bool closesPanel(double velocityY) { return velocityY > 200; }

// Values outside 0 to 1 are pinned to the ends. Halfway, u is 0.5 and the result is 1 - 0.125 =
// 0.875, so most of the motion is over early.
double easeOutCubic(double t)
{
    const double u = 1 - std::clamp(t, 0.0, 1.0);
    return 1 - u * u * u;
}

// At 0.5 the panel has 25 of its 200 pixels left to travel.
double panelSlide(double value) { return 200 * (1 - easeOutCubic(value)); }

double panelScale(double value) { return 0.95 + 0.05 * easeOutCubic(value); }

// Fills one run at a time and places it only when its full width is known, since centring needs
// that. Widths 100, 100, 100 in 250 with spacing 10 make a run of 210 starting at x 20, then a run
// of 100 starting at x 75. Positions keep the order of the sizes.
WrapLayout centredWrap(const QList<QSizeF> &sizes, double width, double spacing, double runSpacing)
{
    WrapLayout layout;
    layout.positions.resize(sizes.size());
    double top = 0;
    qsizetype first = 0;
    while (first < sizes.size()) {
        // The run: as many as fit, at least one.
        double runWidth = sizes.at(first).width();
        double runHeight = sizes.at(first).height();
        qsizetype end = first + 1;
        while (end < sizes.size() && runWidth + spacing + sizes.at(end).width() <= width) {
            runWidth += spacing + sizes.at(end).width();
            runHeight = std::max(runHeight, sizes.at(end).height());
            ++end;
        }
        // Negative for a single child wider than the width, which then sticks out equally on both
        // sides.
        double x = (width - runWidth) / 2;
        for (qsizetype i = first; i < end; ++i) {
            layout.positions[i] = QPointF(x, top);
            x += sizes.at(i).width() + spacing;
        }
        // Set before runSpacing is added, so the height has no gap after the last run. With no
        // sizes it stays 0.
        layout.height = top + runHeight;
        top += runHeight + runSpacing;
        first = end;
    }
    return layout;
}

int dragZoneIndex(double x, double width, int count)
{
    const int zones = std::max(count, 1);
    const double w = std::max(width, 1.0);
    // Held just short of the right edge, because x equal to the width would fall into a zone past
    // the last: 300 of 300 in three zones becomes 299.99 and zone 2.
    const double at = std::clamp(x, 0.0, w - 0.01);
    return std::clamp(int(std::floor(at / (w / zones))), 0, zones - 1);
}

QSizeF placeholderBox(double slot) { return {slot, 56}; }

QSizeF placeholderMark(double slot) { return {std::clamp(slot - 8, 34.0, 48.0), 48}; }

// With the hole at 500, a height of 800 and a top inset of 20 the limit is min(456, 756) = 456. A
// hole at 150 leaves 106, which is raised to 160.
double tutorialCardHeightLimit(double smallestHoleTop, double height, double topInset, double bottomInset)
{
    return std::min(std::max(smallestHoleTop - topInset - 24, 160.0),
                    std::max(height - topInset - bottomInset - 24, 0.0));
}

// Needs a and b to differ, as their distance is the divisor. Before a the result stays at the
// curve's start, after b at its end.
double phase(double t, double a, double b) { return easeInOut(std::clamp((t - a) / (b - a), 0.0, 1.0)); }

// Each channel is a rise multiplied by one minus a later fall, so opacity starts and ends at
// nothing and the jump back when the animation repeats is not seen. Fields a step does not set
// keep their zero defaults, as hold does in swipe and drag.
HandPose handPose(TutorialStep step, double t, QPointF start, QPointF end, QPointF lastHole)
{
    const auto ph = [t](double a, double b) { return phase(t, a, b); };
    HandPose pose;
    switch (step) {
    case TutorialStep::swipe:
        pose.opacity = ph(0, 0.12) * (1 - ph(0.82, 1));
        pose.press = ph(0.08, 0.2) * (1 - ph(0.72, 0.84));
        // The hand is fully pressed at 0.2, just as it starts its way 90 up from the hole.
        pose.position = lastHole - QPointF(0, 90 * ph(0.2, 0.75));
        break;
    case TutorialStep::longPress:
        pose.opacity = ph(0, 0.14) * (1 - ph(0.84, 1));
        pose.press = ph(0.14, 0.26) * (1 - ph(0.7, 0.8));
        pose.hold = ph(0.26, 0.68);
        // The factor falls from 1 to 0 by 0.16 and climbs back to 1 from 0.8, so the hand comes in
        // from 14 right and 18 below, rests on the chip and leaves the same way.
        pose.position = start + QPointF(14, 18) * (1 - ph(0, 0.16) + ph(0.8, 1));
        break;
    case TutorialStep::drag:
        pose.opacity = ph(0, 0.1) * (1 - ph(0.88, 1));
        pose.press = ph(0.08, 0.18) * (1 - ph(0.78, 0.88));
        // Travel lies inside the press: down by 0.18, moving from 0.2 to 0.76, released from 0.78.
        pose.position = start + (end - start) * ph(0.2, 0.76);
        break;
    }
    return pose;
}

int handPeriodMs(TutorialStep step) { return step == TutorialStep::swipe ? 1600 : 2400; }

} // namespace nav_geometry

namespace {
// An index outside 0 to 2 becomes the nearest step, so 7 is read as 2. The cast relies on the
// enumerators having these values.
TutorialStep stepAt(int index)
{
    return TutorialStep(std::clamp(index, 0, 2));
}
} // namespace

double NavGeometry::barWidth(double windowWidth, double count) const
{
    return nav_geometry::barWidth(windowWidth, count);
}

double NavGeometry::slotWidth(double rowWidth, int count) const { return nav_geometry::slotWidth(rowWidth, count); }

QVariantMap NavGeometry::barItemMetrics(double slotWidth) const
{
    const nav_geometry::BarItemMetrics m = nav_geometry::barItemMetrics(slotWidth);
    return {{QStringLiteral("itemWidth"), m.itemWidth},
            {QStringLiteral("pillWidth"), m.pillWidth},
            {QStringLiteral("labelSize"), m.labelSize}};
}

// The views cannot pass insets, so the default of 0 applies.
double NavGeometry::panelChipMaxWidth(double windowWidth) const
{
    return nav_geometry::panelChipMaxWidth(windowWidth);
}

bool NavGeometry::opensPanel(double dy, double velocityY) const { return nav_geometry::opensPanel(dy, velocityY); }

bool NavGeometry::closesPanel(double velocityY) const { return nav_geometry::closesPanel(velocityY); }

// A value that is not a size becomes an invalid QSizeF but still takes its place in the list, so
// position i belongs to size i.
QVariantMap NavGeometry::centredWrap(const QVariantList &sizes, double width, double spacing, double runSpacing) const
{
    QList<QSizeF> list;
    for (const QVariant &size : sizes)
        list << size.toSizeF();
    const nav_geometry::WrapLayout layout = nav_geometry::centredWrap(list, width, spacing, runSpacing);
    QVariantList positions;
    for (const QPointF &position : layout.positions)
        positions << position;
    return {{QStringLiteral("positions"), positions}, {QStringLiteral("height"), layout.height}};
}

double NavGeometry::panelSlide(double value) const { return nav_geometry::panelSlide(value); }

double NavGeometry::panelScale(double value) const { return nav_geometry::panelScale(value); }

QSizeF NavGeometry::placeholderBox(double slotWidth) const { return nav_geometry::placeholderBox(slotWidth); }

QSizeF NavGeometry::placeholderMark(double slotWidth) const { return nav_geometry::placeholderMark(slotWidth); }

double NavGeometry::tutorialCardHeightLimit(double smallestHoleTop, double height, double topInset,
                                            double bottomInset) const
{
    return nav_geometry::tutorialCardHeightLimit(smallestHoleTop, height, topInset, bottomInset);
}

// The pointer is split into x and y, and the keys are the names QML reads, so renaming one breaks
// its readers without a compile error.
QVariantMap NavGeometry::handPose(int step, double t, QPointF start, QPointF end, QPointF lastHole) const
{
    const nav_geometry::HandPose pose = nav_geometry::handPose(stepAt(step), t, start, end, lastHole);
    return {{QStringLiteral("opacity"), pose.opacity},
            {QStringLiteral("press"), pose.press},
            {QStringLiteral("hold"), pose.hold},
            {QStringLiteral("x"), pose.position.x()},
            {QStringLiteral("y"), pose.position.y()}};
}

int NavGeometry::handPeriodMs(int step) const { return nav_geometry::handPeriodMs(stepAt(step)); }

} // namespace kelmor
