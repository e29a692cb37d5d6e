#include "core/utils/minute_ticker.h"

#include "core/lifecycle/app_lifecycle.h"
#include "core/state/core_providers.h"

namespace kelmor {

MinuteTicker::MinuteTicker(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<AppLifecycle> lifecycle,
                           bool enabled, QObject *parent)
    : QObject(parent)
    , m_scheduler(std::move(scheduler))
    , m_lifecycle(std::move(lifecycle))
    , m_enabled(enabled)
{
    if (m_lifecycle) {
        // Nothing reported yet counts as the foreground.
        m_resumed = m_lifecycle->mayRunInForeground();
        m_observer = connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, &MinuteTicker::onLifecycleChanged);
    }
    build();
    reschedule();
}

MinuteTicker::MinuteTicker(state::ProviderContainer &container, bool enabled, QObject *parent)
    : MinuteTicker(container.read(schedulerProvider), container.read(appLifecycleProvider), enabled, parent)
{
}

MinuteTicker::~MinuteTicker()
{
    m_timer.cancel();
    disconnect(m_observer);
}

void MinuteTicker::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
    reschedule();
}

void MinuteTicker::setTickerModeEnabled(bool allowed)
{
    if (m_tickerModeEnabled == allowed)
        return;
    m_tickerModeEnabled = allowed;
    Q_EMIT tickerModeEnabledChanged();
    reschedule();
}

void MinuteTicker::onLifecycleChanged(AppLifecycleState state)
{
    const bool resumed = state == AppLifecycleState::resumed;
    if (resumed == m_resumed)
        return;
    m_resumed = resumed;
    if (resumed)
        build(); // the minute may have changed in the background
    reschedule();
}

Duration MinuteTicker::delayToNextMinute(const DateTime &now)
{
    // What is left of the current minute: the same as "start of the next local minute
    // minus now", and still a minute at most where a daylight-saving change turns the
    // wall clock back or forth.
    const DateTime local = now.toLocal();
    const Duration intoMinute = seconds(local.second()) + milliseconds(local.millisecond()) + microseconds(local.microsecond());
    return minutes(1) - intoMinute + milliseconds(50);
}

void MinuteTicker::reschedule()
{
    m_timer.cancel();
    m_timer = {};
    if (!(m_enabled && m_resumed && m_tickerModeEnabled))
        return;
    m_timer = m_scheduler->singleShot(delayToNextMinute(m_scheduler->now()), this, [this]() {
        m_timer = {};
        build();
        reschedule();
    });
}

void MinuteTicker::build()
{
    m_now = m_scheduler->now().toLocal();
    ++m_builds;
    Q_EMIT built();
}

QDateTime MinuteTicker::nowForView() const { return m_now.toQDateTime(); }

} // namespace kelmor
