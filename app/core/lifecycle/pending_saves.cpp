/*
 * Keeps a registry of save callbacks and runs them together at exit. settle() copies the
 * callbacks, starts each through runOne(), and waits on one Deferred that is completed by the last
 * save to end or by the timer.
 */
#include "core/lifecycle/pending_saves.h"

#include "core/async/deferred.h"
#include "core/async/fire_and_forget.h"

namespace kelmor {

namespace {

struct Settling {
    async::Deferred<void> done;
    int running = 0;
};

QCoro::Task<> runOne(PendingSaves::Flush flush, std::shared_ptr<Settling> settling)
{
    try {
        QCoro::Task<> saving = flush();
        co_await std::move(saving);
    } catch (...) {
        // A failed save still reaches the countdown below, so it does not hold settle() until the
        // limit.
        async::reportCaughtFailure(QStringLiteral("a draft save before exit"));
    }
    if (--settling->running == 0)
        settling->done.complete();
}

} // namespace

std::function<void()> PendingSaves::add(Flush flush)
{
    const quint64 id = m_next++;
    m_flushes->emplace(id, std::move(flush));
    // Weak, so that the returned function does not keep the map alive once the registry has gone.
    std::weak_ptr<std::map<quint64, Flush>> flushes = m_flushes;
    return [flushes, id]() {
        if (const auto list = flushes.lock())
            list->erase(id);
    };
}

QCoro::Task<> PendingSaves::settle(std::shared_ptr<Scheduler> scheduler, Duration limit)
{
    auto settling = std::make_shared<Settling>();
    // A flush may unregister (its editor closing) while the others start.
    std::vector<Flush> flushes;
    for (const auto &[id, flush] : *m_flushes)
        flushes.push_back(flush);
    if (flushes.empty())
        co_return;
    // Set to the full count before the first start: a flush that ends at once would otherwise
    // reach zero while others still wait to start.
    settling->running = int(flushes.size());
    TimerHandle timer;
    if (scheduler)
        timer = scheduler->singleShot(limit, nullptr, [done = settling->done]() mutable { done.complete(); });
    for (Flush &flush : flushes)
        async::fireAndForget(runOne(std::move(flush), settling), QStringLiteral("draft save before exit"));
    const async::Deferred<void> done = settling->done;
    co_await done;
    timer.cancel();
}

const state::Provider<PendingSaves> pendingSavesProvider{
    QStringLiteral("pendingSavesProvider"),
    [](state::ProviderContainer &) { return std::make_shared<PendingSaves>(); },
};

} // namespace kelmor
