/*
 * Holds back a failure but passes a success on at once: a failure report arms a single-shot timer,
 * and a success report cancels it. Both paths end in setUnreachable(), which signals only a real
 * change.
 */
#include "core/network/server_reachability.h"

#include "core/logging/log.h"
#include "core/state/core_providers.h"

namespace kelmor {

ServerReachability::ServerReachability(std::shared_ptr<Scheduler> scheduler, QObject *parent)
    : QObject(parent)
    , m_scheduler(std::move(scheduler))
{
}

ServerReachability::~ServerReachability()
{
    // The timer's callback captures this, so a grace still running must not outlive the object.
    m_failureTimer.cancel();
}

void ServerReachability::reportFailure()
{
    if (m_failureTimer.isActive())
        return;
    m_failureTimer = m_scheduler->singleShot(failureGrace, this, [this]() {
        // Emptied before the signal goes out, so that a slot which reports a failure again can
        // start a new grace.
        m_failureTimer = {};
        qCDebug(lcNetwork) << "no successful answer within the grace; server unreachable";
        setUnreachable(true);
    });
}

void ServerReachability::reportSuccess()
{
    m_failureTimer.cancel();
    m_failureTimer = {};
    setUnreachable(false);
}

void ServerReachability::setUnreachable(bool value)
{
    if (m_unreachable == value)
        return;
    m_unreachable = value;
    Q_EMIT unreachableChanged(value);
}

const state::Provider<ServerReachability> serverReachabilityProvider{
    QStringLiteral("serverReachabilityProvider"),
    [](state::ProviderContainer &container) {
        return std::make_shared<ServerReachability>(container.read(schedulerProvider));
    },
};

} // namespace kelmor
