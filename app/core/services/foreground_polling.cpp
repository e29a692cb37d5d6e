/*
 * Each check is one run of the tick() coroutine, which sets up its successor through a single
 * timer when it ends. start() and a return to resumed launch a tick directly, and the timer
 * launches the later ones. m_inFlight keeps two checks from overlapping. m_runGeneration grows
 * with each stop and lifecycle change, so a tick that wakes from its await can tell that its
 * result belongs to an earlier run.
 */
#include "core/services/foreground_polling.h"

#include "core/async/fire_and_forget.h"
#include "core/lifecycle/app_lifecycle.h"

#include <QPointer>

#include <algorithm>

namespace kelmor {

namespace {
constexpr int kMaxFailures = 4;
constexpr seconds kFirstBackOff{60};
constexpr seconds kLongestBackOff{300};
} // namespace

ForegroundPolling::ForegroundPolling(Duration interval, Check check, std::shared_ptr<AppLifecycle> lifecycle,
                                     std::shared_ptr<Scheduler> scheduler, QObject *parent)
    : QObject(parent)
    , m_interval(interval)
    , m_check(std::move(check))
    , m_lifecycle(std::move(lifecycle))
    , m_scheduler(std::move(scheduler))
{
}

ForegroundPolling::~ForegroundPolling()
{
    m_timer.cancel();
}

Duration ForegroundPolling::backOff(int failures)
{
    // The clamp keeps the shift between 0 and 3: 1 failure gives 60 s, 3 give 60 * 4 = 240 s, and
    // 4 give 480 s, cut to 300 s. A count below 1 is treated as 1.
    const int doublings = std::clamp(failures, 1, kMaxFailures) - 1;
    return std::min<Duration>(kFirstBackOff * (1 << doublings), kLongestBackOff);
}

bool ForegroundPolling::inForeground() const
{
    // Without a lifecycle object the application counts as being in the foreground.
    return !m_lifecycle || m_lifecycle->mayRunInForeground();
}

void ForegroundPolling::start()
{
    if (m_running)
        return;
    m_running = true;
    if (m_lifecycle)
        m_observer = connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this,
                             &ForegroundPolling::onLifecycleChanged);
    if (inForeground())
        async::fireAndForget(tick(), QStringLiteral("foreground polling"));
}

void ForegroundPolling::stop()
{
    m_running = false;
    ++m_runGeneration;
    m_failures = 0;
    m_timer.cancel();
    disconnect(m_observer);
}

void ForegroundPolling::onLifecycleChanged(AppLifecycleState state)
{
    ++m_runGeneration;
    m_timer.cancel();
    if (m_running && state == AppLifecycleState::resumed) {
        m_failures = 0;
        async::fireAndForget(tick(), QStringLiteral("foreground polling"));
    }
}

QCoro::Task<> ForegroundPolling::tick()
{
    if (!m_running || !inForeground() || m_inFlight)
        co_return;
    // The object can be destroyed while the check is awaited, so no member is touched after the
    // await until self has been tested.
    QPointer<ForegroundPolling> self(this);
    m_inFlight = true;
    const int generation = m_runGeneration;
    bool ok = false;
    try {
        QCoro::Task<bool> checking = m_check();
        ok = co_await std::move(checking);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("foreground check"));
        ok = false;
    }
    if (!self)
        co_return;
    m_inFlight = false;
    if (!m_running || !inForeground())
        co_return; // a later start or resume runs again
    // A tick launched by a restart or resume returned early because this check was still in
    // flight, so this one starts the fresh check in its place and leaves its own result uncounted.
    if (generation != m_runGeneration) {
        runSoon(Duration::zero());
    } else if (ok) {
        m_failures = 0;
        runSoon(m_interval);
    } else {
        m_failures = std::min(m_failures + 1, kMaxFailures);
        runSoon(backOff(m_failures));
    }
}

void ForegroundPolling::runSoon(Duration delay)
{
    m_timer.cancel();
    m_timer = m_scheduler->singleShot(delay, this, [this]() {
        async::fireAndForget(tick(), QStringLiteral("foreground polling"));
    });
}

} // namespace kelmor
