#pragma once

#include "core/state/provider_container.h"
#include "core/time/scheduler.h"

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kelmor {

class AppLifecycle;
enum class AppLifecycleState;

// Rebuilds a part of a screen at every change of the wall-clock minute, so that "now"
// markers and countdowns stay right without a screen-wide timer. A view binds the part
// to `now` (the local time of the latest build); only those bindings are evaluated again.
//
// The ticker waits for the next minute only while it is enabled, the application is in
// the foreground and the view lets it tick (`tickerModeEnabled`, which a view binds to
// its own visibility); otherwise it holds no timer at all. Coming back to the foreground
// rebuilds at once, since the minute may have changed meanwhile. At most one timer is
// pending at any time; it goes with the ticker.
class MinuteTicker : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("a screen's controller makes its minute ticker")
    Q_PROPERTY(bool enabled READ isEnabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool tickerModeEnabled READ tickerModeEnabled WRITE setTickerModeEnabled NOTIFY
                   tickerModeEnabledChanged)
    Q_PROPERTY(QDateTime now READ nowForView NOTIFY built)
    Q_PROPERTY(int builds READ builds NOTIFY built)

public:
    // Builds once at once, with the time of the scheduler's clock.
    MinuteTicker(std::shared_ptr<Scheduler> scheduler, std::shared_ptr<AppLifecycle> lifecycle, bool enabled = true,
                 QObject *parent = nullptr);
    // With the scheduler and the lifecycle of the run.
    explicit MinuteTicker(state::ProviderContainer &container, bool enabled = true, QObject *parent = nullptr);
    ~MinuteTicker() override;

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool tickerModeEnabled() const { return m_tickerModeEnabled; }
    void setTickerModeEnabled(bool allowed);

    // The local time of the latest build.
    DateTime now() const { return m_now; }
    // How many builds there were, the first one included.
    int builds() const { return m_builds; }
    // A timer for the next minute is pending.
    bool isWaiting() const { return m_timer.isActive(); }

    // The wait from `now` to 50 ms past the start of the next minute of the local clock.
    static Duration delayToNextMinute(const DateTime &now);

Q_SIGNALS:
    void enabledChanged();
    void tickerModeEnabledChanged();
    // After every build: the part bound to `now` is built again.
    void built();

private:
    void onLifecycleChanged(AppLifecycleState state);
    void build();
    void reschedule();
    QDateTime nowForView() const;

    const std::shared_ptr<Scheduler> m_scheduler;
    const std::shared_ptr<AppLifecycle> m_lifecycle;
    bool m_enabled;
    bool m_resumed = true;
    bool m_tickerModeEnabled = true;
    DateTime m_now;
    int m_builds = 0;
    TimerHandle m_timer;
    QMetaObject::Connection m_observer;
};

} // namespace kelmor
