#pragma once

#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QtQml/qqmlregistration.h>
#include <QtQuick/QQuickPaintedItem>

namespace kelmor {

// The ease-in-out curve of the material motion system: cubic Bézier (0.42, 0, 0.58, 1).
double easeInOut(double t);

// Geometry of the progress line that runs along the rounded bottom edge of the header
// card. The canvas reaches 6 below the card; the line lies 4.5 above the canvas's
// bottom, i.e. just below the card's edge, and follows its corners of radius 32.
namespace edge_progress {
inline constexpr double kCornerRadius = 32;
inline constexpr double kStrokeWidth = 3;
inline constexpr double kLineAboveBottom = 4.5;
inline constexpr double kCanvasHeight = 46;
inline constexpr double kCanvasBelowCard = 6;
inline constexpr double kSegmentShare = 0.28;
inline constexpr int kPeriodMs = 1500;
// Where the segment stands still when the platform asks for reduced motion.
inline constexpr double kReducedMotionProgress = 0.35;

// The corner radius used on a canvas of this size (smaller only on tiny canvases).
double cornerRadius(double width, double height);
double pathLength(double width, double height);
// The part of the path between two distances from its start, as a painter path.
QPainterPath path(double width, double height, double from = 0, double to = -1);

struct Segment {
    double start = 0;
    double end = 0;
    bool visible() const { return start < end; }
};
// The bright segment at `progress` (0…1, before easing) on a path of `length`.
Segment segmentAt(double progress, double length);
} // namespace edge_progress

// Wobble of a movable item: it rocks between -0.05 and +0.05 radians about its centre,
// each item at its own pace of 90-119 ms per swing.
namespace wobble {
inline constexpr double kMaxAngleRadians = 0.05;
inline constexpr int kBasePeriodMs = 90;
inline constexpr int kPeriodSpreadMs = 30;
// The angle in radians at controller value `value` (0…1, eased).
double angleAt(double value);
// A period for a new wobbling item.
int randomPeriodMs();
} // namespace wobble

// Motion settings shared by the views: whether the platform asks for reduced motion,
// and the timings of the repeating animations.
class KelmMotion : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool reduced READ reduced WRITE setReduced NOTIFY reducedChanged)
    Q_PROPERTY(int edgeProgressPeriod READ edgeProgressPeriod CONSTANT)
    Q_PROPERTY(double reducedEdgeProgress READ reducedEdgeProgress CONSTANT)
    Q_PROPERTY(double wobbleDegrees READ wobbleDegrees CONSTANT)

public:
    explicit KelmMotion(QObject *parent = nullptr);

    // What the platform says now (Windows: client-area animations switched off).
    static bool platformPrefersReducedMotion();

    bool reduced() const { return m_reduced; }
    void setReduced(bool on);
    int edgeProgressPeriod() const { return edge_progress::kPeriodMs; }
    double reducedEdgeProgress() const { return edge_progress::kReducedMotionProgress; }
    double wobbleDegrees() const;
    Q_INVOKABLE int wobblePeriod() const { return wobble::randomPeriodMs(); }
    // The wobble's angle in degrees `timeMs` into its motion, for a swing of `periodMs`.
    Q_INVOKABLE double wobbleAngleAt(double timeMs, int periodMs) const;
    // How far (0…1) a loop of `periodMs` that began at `startMs` is at `timeMs`.
    Q_INVOKABLE double loopPhaseAt(double timeMs, double startMs, int periodMs) const;

Q_SIGNALS:
    void reducedChanged();

private:
    bool m_reduced = false;
};

// The time base of the repeating decorations (the wobble, the tutorial's hand, busy
// lines). It ticks every `interval` milliseconds (about 30 times a second unless a
// decoration asks for fewer) while `running` is set and its window is on screen (shown
// and not minimised), and not at all otherwise: a window in the tray or on the task bar
// wakes nobody. All clocks of the process tick on one timer, so any number of running
// decorations cost one frame per tick, and a fixed, modest frame rate keeps them cheap
// where the frames are drawn in software.
class KelmFrameClock : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(bool ticking READ ticking NOTIFY tickingChanged)
    Q_PROPERTY(double time READ time NOTIFY timeChanged)
    Q_PROPERTY(int interval READ interval WRITE setInterval NOTIFY intervalChanged)

public:
    static constexpr int kTickMs = 33;

    explicit KelmFrameClock(QQuickItem *parent = nullptr);
    ~KelmFrameClock() override;

    bool running() const { return m_running; }
    void setRunning(bool on);
    // Running and on screen.
    bool ticking() const { return m_ticking; }
    // Milliseconds on the process's monotonic clock, as of the last tick (or the start).
    double time() const { return m_time; }
    // Milliseconds between ticks, kTickMs at least.
    int interval() const { return m_interval; }
    void setInterval(int ms);
    // The monotonic clock now.
    Q_INVOKABLE double now() const;

    // How many clocks of the process tick now.
    static int tickingCount();

Q_SIGNALS:
    void runningChanged();
    void tickingChanged();
    void timeChanged();
    void intervalChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void watch(QQuickWindow *window);
    void refresh();
    void tick(double now);
    friend class FrameTicker;

    bool m_running = false;
    bool m_ticking = false;
    double m_time = 0;
    int m_interval = kTickMs;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_visibility;
};

// Paints the edge progress: the whole path as the track, and the bright segment at
// `progress` over it.
class KelmEdgeProgressLine : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double progress READ progress WRITE setProgress NOTIFY progressChanged)
    Q_PROPERTY(QColor trackColor READ trackColor WRITE setTrackColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor segmentColor READ segmentColor WRITE setSegmentColor NOTIFY colorsChanged)
    Q_PROPERTY(double segmentStart READ segmentStart NOTIFY progressChanged)
    Q_PROPERTY(double segmentEnd READ segmentEnd NOTIFY progressChanged)

public:
    explicit KelmEdgeProgressLine(QQuickItem *parent = nullptr);

    void paint(QPainter *painter) override;

    double progress() const { return m_progress; }
    void setProgress(double value);
    QColor trackColor() const { return m_track; }
    void setTrackColor(const QColor &color);
    QColor segmentColor() const { return m_segment; }
    void setSegmentColor(const QColor &color);
    double segmentStart() const;
    double segmentEnd() const;

Q_SIGNALS:
    void progressChanged();
    void colorsChanged();

private:
    double m_progress = 0;
    QColor m_track;
    QColor m_segment;
};

} // namespace kelmor
