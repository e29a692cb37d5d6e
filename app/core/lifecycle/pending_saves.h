#pragma once

// Draft saves the program's exit waits for. An editor that keeps typed text as a draft
// registers how to store what is still pending (its autosave not yet run, a save under
// way); the exit runs every registered flush and waits for them, for at most a few
// seconds, before the window goes.

#include "core/state/provider_container.h"
#include "core/time/scheduler.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <map>
#include <memory>

namespace kelmor {

class PendingSaves {
public:
    // Stores what the editor still holds; never throws, ends when the store has answered.
    using Flush = std::function<QCoro::Task<>()>;

    // How long the exit waits for the registered saves at most.
    static constexpr std::chrono::seconds kExitLimit{3};

    // Registers `flush`; the returned function takes it off again (harmless after the
    // registry has gone).
    std::function<void()> add(Flush flush);
    int count() const { return int(m_flushes->size()); }

    // Runs every registered flush at once and completes when all of them have ended, or
    // once `limit` has passed on `scheduler`, whichever comes first.
    QCoro::Task<> settle(std::shared_ptr<Scheduler> scheduler, Duration limit);

private:
    std::shared_ptr<std::map<quint64, Flush>> m_flushes = std::make_shared<std::map<quint64, Flush>>();
    quint64 m_next = 1;
};

extern const state::Provider<PendingSaves> pendingSavesProvider;

} // namespace kelmor
