/*
 * Holds the timing maths and frame clocks for animations, and an item that paints a progress line
 * along its bottom edge. Plain functions turn a time or a progress into an eased value, an angle
 * or a stretch of a path made of two corner arcs and a straight line. A clock joins the shared
 * FrameTicker only while it is running in a visible window, and the ticker's timer then calls its
 * tick when it is due. The painted item strokes the whole path first and the moving segment over
 * it.
 */
#include "core/theme/kelm_motion.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QQuickWindow>
#include <QRandomGenerator>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace kelmor {

namespace {

// One coordinate of a cubic Bézier curve with its ends fixed at 0 and 1; a and b are that
// coordinate of the two control points, m the curve parameter.
double bezier(double a, double b, double m)
{
    return 3 * a * (1 - m) * (1 - m) * m + 3 * b * (1 - m) * m * m + m * m * m;
}

} // namespace

double easeInOut(double t)
{
    // The same bisection as the material motion curves, to 0.001.
    constexpr double x1 = 0.42, y1 = 0.0, x2 = 0.58, y2 = 1.0;
    // The ends return exactly 0 and 1, where the search would stop anywhere within its tolerance.
    if (t <= 0)
        return 0;
    if (t >= 1)
        return 1;
    double start = 0, end = 1;
    // Searches for the parameter whose x is t, then returns the y there. x rises steadily with the
    // parameter, so each halving keeps the answer inside the range. For t = 0.5 the first mid
    // gives x = 0.5, and the result is 0.5.
    for (;;) {
        const double mid = (start + end) / 2;
        const double estimate = bezier(x1, x2, mid);
        if (std::abs(t - estimate) < 0.001)
            return bezier(y1, y2, mid);
        if (estimate < t)
            start = mid;
        else
            end = mid;
    }
}

namespace edge_progress {

namespace {

// Measures for one item size: y is the height of the straight line, arc the length of one quarter
// circle, total that of both arcs and the line.
struct Layout {
    double w, y, r, arc, line, total;
};

Layout layoutOf(double width, double height)
{
    const double r = cornerRadius(width, height);
    const double arc = std::numbers::pi * r / 2;
    const double line = std::max(0.0, width - 2 * r);
    return {width, height - kLineAboveBottom, r, arc, line, 2 * arc + line};
}

constexpr double kDegrees = 180.0 / std::numbers::pi;

} // namespace

double cornerRadius(double width, double height)
{
    // Half the width keeps the two corners from overlapping, and the room above the line keeps
    // them inside the item. A width of 10 allows at most 5; with no room the radius is 0 and the
    // corners vanish.
    return std::max(0.0, std::min({kCornerRadius, width / 2, height - kLineAboveBottom}));
}

double pathLength(double width, double height) { return layoutOf(width, height).total; }

QPainterPath path(double width, double height, double from, double to)
{
    const Layout l = layoutOf(width, height);
    // A negative `to` stands for the end of the path.
    if (to < 0)
        to = l.total;
    from = std::clamp(from, 0.0, l.total);
    to = std::clamp(to, 0.0, l.total);
    QPainterPath result;
    if (from >= to)
        return result;

    // Left corner: from 9 to 6 o'clock around (r, y - r); then the straight bottom; then
    // the right corner from 6 to 3 o'clock around (w - r, y - r).
    const QRectF leftCircle(0, l.y - 2 * l.r, 2 * l.r, 2 * l.r);
    const QRectF rightCircle(l.w - 2 * l.r, l.y - 2 * l.r, 2 * l.r, 2 * l.r);
    // Turns a distance along the path into a point. Angles grow counter-clockwise while y points
    // down, hence the minus before the sine. At s = 0 the angle is pi, which gives (0, y - r); at
    // s = arc it is 1.5 pi, which gives (r, y).
    auto pointAt = [&](double s) -> QPointF {
        if (s <= l.arc) {
            const double angle = std::numbers::pi + (l.r > 0 ? s / l.r : 0);
            return {l.r + l.r * std::cos(angle), l.y - l.r - l.r * std::sin(angle)};
        }
        if (s <= l.arc + l.line)
            return {l.r + (s - l.arc), l.y};
        const double angle = 1.5 * std::numbers::pi + (l.r > 0 ? (s - l.arc - l.line) / l.r : 0);
        return {l.w - l.r + l.r * std::cos(angle), l.y - l.r - l.r * std::sin(angle)};
    };

    result.moveTo(pointAt(from));
    if (from < l.arc && l.r > 0) {
        const double end = std::min(to, l.arc);
        // arcTo wants degrees, counted counter-clockwise from 3 o'clock; a distance divided by the
        // radius is the angle in radians.
        result.arcTo(leftCircle, 180 + from / l.r * kDegrees, (end - from) / l.r * kDegrees);
    }
    const double lineStart = std::max(from, l.arc);
    const double lineEnd = std::min(to, l.arc + l.line);
    if (lineStart < lineEnd)
        result.lineTo(pointAt(lineEnd));
    if (to > l.arc + l.line && l.r > 0) {
        const double start = std::max(from, l.arc + l.line) - l.arc - l.line;
        const double end = to - l.arc - l.line;
        result.arcTo(rightCircle, 270 + start / l.r * kDegrees, (end - start) / l.r * kDegrees);
    }
    return result;
}

Segment segmentAt(double progress, double length)
{
    const double t = easeInOut(progress);
    const double size = kSegmentShare * length;
    // The head travels one segment size beyond the path so that the tail can leave it too. With
    // length 100 and size 20, t = 0.5 puts the head at 60 and the segment at 40 to 60; clamping
    // makes it grow in at the start and shrink away at the end.
    const double head = (length + size) * t;
    return {std::clamp(head - size, 0.0, length), std::clamp(head, 0.0, length)};
}

} // namespace edge_progress

namespace wobble {

double angleAt(double value) { return -kMaxAngleRadians + 2 * kMaxAngleRadians * easeInOut(value); }

// bounded leaves out its upper limit, so the longest period is one millisecond short of base plus
// spread.
int randomPeriodMs() { return kBasePeriodMs + int(QRandomGenerator::global()->bounded(kPeriodSpreadMs)); }

} // namespace wobble

KelmMotion::KelmMotion(QObject *parent)
    : QObject(parent)
    , m_reduced(platformPrefersReducedMotion())
{
}

bool KelmMotion::platformPrefersReducedMotion()
{
#ifdef Q_OS_WIN
    BOOL animations = TRUE;
    // When the system query fails, the answer falls through to false, as on other platforms.
    if (SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &animations, 0))
        return !animations;
#endif
    return false;
}

void KelmMotion::setReduced(bool on)
{
    if (m_reduced == on)
        return;
    m_reduced = on;
    Q_EMIT reducedChanged();
}

double KelmMotion::wobbleAngleAt(double timeMs, int periodMs) const
{
    if (periodMs <= 0)
        return 0;
    // Out over one period, back over the next.
    const double phase = std::fmod(std::max(timeMs, 0.0), 2.0 * periodMs) / periodMs;
    // With a period of 1000, time 1500 gives phase 1.5, folded back to 0.5: halfway through the
    // return swing.
    return wobble::angleAt(phase <= 1 ? phase : 2 - phase) * 180.0 / std::numbers::pi;
}

double KelmMotion::loopPhaseAt(double timeMs, double startMs, int periodMs) const
{
    if (periodMs <= 0)
        return 0;
    // Times before the start count as 0. With start 200 and period 1000, time 1450 gives 250 /
    // 1000 = 0.25.
    return std::fmod(std::max(timeMs - startMs, 0.0), double(periodMs)) / periodMs;
}

double KelmMotion::wobbleDegrees() const { return wobble::kMaxAngleRadians * 180.0 / std::numbers::pi; }

namespace {

double monotonicMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return double(clock.nsecsElapsed()) / 1e6;
}

} // namespace

// The one timer behind every ticking clock; it runs only while one ticks.
class FrameTicker : public QObject {
public:
    // Made on first use, it goes with the application.
    static FrameTicker &instance()
    {
        if (!existing())
            existing() = new FrameTicker(QCoreApplication::instance());
        return *existing();
    }
    static QPointer<FrameTicker> &existing()
    {
        // The QPointer turns null when the application deletes the ticker, so a clock destroyed
        // later finds none.
        static QPointer<FrameTicker> ticker;
        return ticker;
    }

    void add(KelmFrameClock *clock)
    {
        m_clocks.insert(clock);
        retime();
    }
    void remove(KelmFrameClock *clock)
    {
        m_clocks.remove(clock);
        retime();
    }
    // The timer runs as often as the most frequent clock asks, and only while one ticks.
    void retime()
    {
        if (m_clocks.isEmpty()) {
            m_timer.stop();
            return;
        }
        int interval = std::numeric_limits<int>::max();
        for (const KelmFrameClock *clock : std::as_const(m_clocks))
            interval = std::min(interval, clock->interval());
        // Setting the interval of an active QTimer restarts its wait, so this is done only on a
        // real change.
        if (m_timer.interval() != interval)
            m_timer.setInterval(interval);
        if (!m_timer.isActive())
            m_timer.start();
    }
    int count() const { return int(m_clocks.size()); }

private:
    explicit FrameTicker(QObject *parent)
        : QObject(parent)
    {
        m_timer.setInterval(KelmFrameClock::kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const double now = monotonicMs();
            // A tick may stop or delete other clocks: each is looked up again first.
            const QList<KelmFrameClock *> clocks = m_clocks.values();
            // A slower clock ticks on the first timeout at (or just short of) its own time.
            for (KelmFrameClock *clock : clocks) {
                // The half interval of slack keeps a clock from missing its turn: with the timer
                // at 16 and a clock at 33, 32 ms since its last tick is enough, as 32 >= 33 - 8.
                if (m_clocks.contains(clock) && now - clock->time() >= clock->interval() - m_timer.interval() / 2.0)
                    clock->tick(now);
            }
        });
    }

    QSet<KelmFrameClock *> m_clocks;
    QTimer m_timer;
};

KelmFrameClock::KelmFrameClock(QQuickItem *parent)
    : QQuickItem(parent)
{
}

KelmFrameClock::~KelmFrameClock()
{
    // Asks for the existing ticker, since instance() would create one merely to remove this clock
    // from it.
    if (FrameTicker *ticker = FrameTicker::existing())
        ticker->remove(this);
}

// Running is the request, ticking the outcome: a running clock in a hidden window stays still
// until the window shows again.
void KelmFrameClock::setRunning(bool on)
{
    if (m_running == on)
        return;
    m_running = on;
    Q_EMIT runningChanged();
    refresh();
}

double KelmFrameClock::now() const { return monotonicMs(); }

void KelmFrameClock::setInterval(int ms)
{
    // Raised to the minimum before the comparison, so repeated requests below it emit no change.
    ms = std::max(ms, int(kTickMs));
    if (ms == m_interval)
        return;
    m_interval = ms;
    Q_EMIT intervalChanged();
    // A clock at rest is not in the ticker's set; its interval is read when it is added.
    if (m_ticking)
        FrameTicker::instance().retime();
}

int KelmFrameClock::tickingCount()
{
    const FrameTicker *ticker = FrameTicker::existing();
    return ticker ? ticker->count() : 0;
}

void KelmFrameClock::itemChange(ItemChange change, const ItemChangeData &value)
{
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange)
        watch(value.window);
}

void KelmFrameClock::watch(QQuickWindow *window)
{
    // Cuts the link to the previous window first, so its visibility no longer affects this clock.
    disconnect(m_visibility);
    m_window = window;
    if (window)
        m_visibility = connect(window, &QWindow::visibilityChanged, this, &KelmFrameClock::refresh);
    refresh();
}

void KelmFrameClock::refresh()
{
    // A minimised window can still report itself visible, so its state is checked separately.
    const bool onScreen = m_window && m_window->isVisible() && m_window->visibility() != QWindow::Minimized;
    const bool ticking = m_running && onScreen;
    if (ticking == m_ticking)
        return;
    // Stored before tick emits its signal, so a handler that leads back into refresh compares with
    // the new state.
    m_ticking = ticking;
    if (ticking) {
        FrameTicker::instance().add(this);
        // Replaces the time left from before the pause at once, and the next due time counts from
        // here.
        tick(monotonicMs());
    } else if (FrameTicker *ticker = FrameTicker::existing()) {
        ticker->remove(this);
    }
    Q_EMIT tickingChanged();
}

void KelmFrameClock::tick(double now)
{
    m_time = now;
    Q_EMIT timeChanged();
}

KelmEdgeProgressLine::KelmEdgeProgressLine(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

void KelmEdgeProgressLine::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    QPen pen(m_track, edge_progress::kStrokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(pen);
    painter->drawPath(edge_progress::path(width(), height()));
    const double start = segmentStart();
    const double end = segmentEnd();
    // At progress 0 both ends are 0, so only the track is drawn.
    if (start < end) {
        pen.setColor(m_segment);
        painter->setPen(pen);
        painter->drawPath(edge_progress::path(width(), height(), start, end));
    }
}

void KelmEdgeProgressLine::setProgress(double value)
{
    // qFuzzyCompare works relative to its operands and is of no use near 0; adding 1 to both sides
    // avoids that.
    if (qFuzzyCompare(m_progress + 1, value + 1))
        return;
    m_progress = value;
    Q_EMIT progressChanged();
    update();
}

void KelmEdgeProgressLine::setTrackColor(const QColor &color)
{
    if (m_track == color)
        return;
    m_track = color;
    Q_EMIT colorsChanged();
    update();
}

void KelmEdgeProgressLine::setSegmentColor(const QColor &color)
{
    if (m_segment == color)
        return;
    m_segment = color;
    Q_EMIT colorsChanged();
    update();
}

double KelmEdgeProgressLine::segmentStart() const
{
    // Worked out from the current size on each call, so a resize needs only the repaint and no
    // stored length to refresh.
    return edge_progress::segmentAt(m_progress, edge_progress::pathLength(width(), height())).start;
}

double KelmEdgeProgressLine::segmentEnd() const
{
    return edge_progress::segmentAt(m_progress, edge_progress::pathLength(width(), height())).end;
}

} // namespace kelmor
