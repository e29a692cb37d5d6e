/*
 * Keeps one pending shot per timer object and reports its course as QML signals. start() looks the
 * scheduler up through an engine property each time, so one installed later serves only later
 * starts. stop() and the destructor cancel through the same handle.
 */
#include "core/time/qml_one_shot.h"

#include <QQmlEngine>

#include <algorithm>

namespace kelmor {

namespace {

constexpr char kSchedulerProperty[] = "kelmorScheduler";

} // namespace

void setQmlScheduler(QQmlEngine &engine, const std::shared_ptr<Scheduler> &scheduler)
{
    // Only the raw pointer is stored, so the caller keeps the scheduler alive while timers of this
    // engine may use it.
    engine.setProperty(kSchedulerProperty, QVariant::fromValue<QObject *>(scheduler.get()));
}

OneShotTimer::OneShotTimer(QObject *parent)
    : QObject(parent)
{
}

OneShotTimer::~OneShotTimer()
{
    m_pending.cancel();
}

void OneShotTimer::setInterval(int milliseconds)
{
    if (m_interval == milliseconds)
        return;
    m_interval = milliseconds;
    Q_EMIT intervalChanged();
}

Scheduler &OneShotTimer::scheduler() const
{
    if (const QQmlEngine *engine = qmlEngine(this)) {
        if (auto *installed = qobject_cast<Scheduler *>(engine->property(kSchedulerProperty).value<QObject *>()))
            return *installed;
    }
    static SystemScheduler realTime;
    return realTime;
}

void OneShotTimer::start()
{
    // Dropping a handle does not cancel its shot, so the old one is cancelled before the handle is
    // overwritten.
    m_pending.cancel();
    m_pending = scheduler().singleShot(std::chrono::milliseconds(std::max(0, m_interval)), this, [this]() {
        Q_EMIT runningChanged();
        Q_EMIT triggered();
    });
    Q_EMIT runningChanged();
}

void OneShotTimer::stop()
{
    if (!m_pending.isActive())
        return;
    m_pending.cancel();
    Q_EMIT runningChanged();
}

} // namespace kelmor
