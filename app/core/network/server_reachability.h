#pragma once

#include "core/state/provider_container.h"
#include "core/time/scheduler.h"

#include <QObject>

#include <memory>

namespace kelmor {

// The application-wide "university server unreachable" mark shown by the navigation bar.
// A reported failure sets it only when no successful answer follows within 8 s; any
// success clears it at once.
class ServerReachability : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool unreachable READ unreachable NOTIFY unreachableChanged)

public:
    static constexpr Duration failureGrace = seconds(8);

    explicit ServerReachability(std::shared_ptr<Scheduler> scheduler, QObject *parent = nullptr);
    ~ServerReachability() override;

    bool unreachable() const { return m_unreachable; }

    // Starts the 8 s grace unless one is already running (further reports don't restart it).
    Q_INVOKABLE void reportFailure();
    // Cancels a running grace and clears the mark.
    Q_INVOKABLE void reportSuccess();

Q_SIGNALS:
    void unreachableChanged(bool unreachable);

private:
    void setUnreachable(bool value);

    std::shared_ptr<Scheduler> m_scheduler;
    TimerHandle m_failureTimer;
    bool m_unreachable = false;
};

extern const state::Provider<ServerReachability> serverReachabilityProvider;

} // namespace kelmor
