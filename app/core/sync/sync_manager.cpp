/*
 * Runs a list of background tasks for the current session through three cooperative workers.
 * syncAllInBackground either joins the run in flight or builds a Run, which the workers share by
 * pointer: they draw indexes from one cursor and recheck the session before each draw. A task's
 * failure is caught inside the worker, so syncAll still reaches its clean-up after all three have
 * ended. The generation and run id kept in the manager decide which run may be joined and which
 * may clear the in-flight state.
 */
#include "core/sync/sync_manager.h"

#include "core/logging/log.h"
#include "core/state/core_providers.h"
#include "core/state/session_scoped.h"
#include "core/storage/app_database_provider.h"
#include "core/time/scheduler.h"

#include <exception>
#include <stdexcept>

namespace kelmor {

namespace {

// syncAllInBackground is a plain function, not a coroutine, so its early returns need a finished
// task to hand back.
QCoro::Task<> nothingToRun()
{
    co_return;
}

} // namespace

SyncContext::SyncContext(QPointer<state::ProviderContainer> container, std::shared_ptr<SessionScope> scope,
                         SessionSnapshot snapshot)
    : m_container(std::move(container))
    , m_scope(std::move(scope))
    , m_snapshot(std::move(snapshot))
{
}

void SyncContext::ensureCurrent() const
{
    m_scope->ensureCurrent(m_snapshot);
}

state::ProviderContainer &SyncContext::container() const
{
    if (!m_container)
        throw std::logic_error("the sync run outlived its container");
    return *m_container;
}

QCoro::Task<> SyncContext::storeOpened() const
{
    // The local shared_ptr lives in the coroutine frame and keeps the database object alive while
    // its opening is awaited.
    const std::shared_ptr<AppDatabase> database = read(appDatabaseProvider);
    QCoro::Task<AppStoreResult> opening = database->future();
    co_await std::move(opening);
}

DateTime SyncContext::now() const
{
    return read(schedulerProvider)->now();
}

void SyncContext::reportError(const QString &name, const AppError &error)
{
    // Printed as "[SyncManager <name>] <error>".
    qCDebug(lcSync).noquote() << u'[' + name + QStringLiteral("] ") + error.toString();
}

const state::Provider<SyncTaskList> syncTasksProvider{
    QStringLiteral("syncTasksProvider"),
    [](state::ProviderContainer &) { return std::make_shared<SyncTaskList>(); },
};

struct SyncManager::Run {
    SyncTaskList tasks;
    std::shared_ptr<SessionScope> scope;
    SyncContext context;
    // The next task to take, shared by the workers; read and advanced without a wait
    // between, so no task is taken twice.
    qsizetype next = 0;
};

SyncManager::SyncManager(state::ProviderContainer &container)
    : m_container(&container)
{
}

SyncManager::~SyncManager() = default;

QCoro::Task<> SyncManager::syncAllInBackground()
{
    if (!m_container)
        return nothingToRun();
    const std::shared_ptr<SessionScope> scope = m_container->read(sessionScopeProvider);
    const std::optional<SessionSnapshot> snapshot = scope->currentSnapshot();
    if (!snapshot)
        return nothingToRun();
    // The generation has to match too: a run left over from an earlier session is not joined, and
    // the new one starts while the old one winds down.
    if (m_inFlight && !m_inFlight->isDone() && m_runGeneration == snapshot->generation())
        return m_inFlight->join();

    // Copies the task list, so the run's indexes stay valid whatever happens to the provider's
    // list later.
    auto run = std::make_shared<Run>(Run{*m_container->read(syncTasksProvider), scope,
                                         SyncContext(m_container, scope, *snapshot)});
    m_runGeneration = snapshot->generation();
    // If run 1 is still ending after run 2 has started, syncAll compares 2 with 1 and leaves the
    // newer run's state alone.
    const std::uint64_t runId = ++m_runId;
    // A run that ends without waiting clears nothing here: the assignment below holds a
    // finished task, which the next start does not join.
    m_inFlight = async::SharedTask<void>::start(syncAll(shared_from_this(), runId, std::move(run)));
    return m_inFlight->join();
}

QCoro::Task<> SyncManager::syncAll(std::shared_ptr<SyncManager> self, std::uint64_t runId, std::shared_ptr<Run> run)
{
    // Tasks start at once: each worker takes its first task before the next one starts.
    QCoro::Task<> first = worker(run);
    QCoro::Task<> second = worker(run);
    QCoro::Task<> third = worker(run);
    static_assert(workerCount == 3);
    // All three are already under way, so waiting for them in turn takes only as long as the
    // slowest.
    co_await std::move(first);
    co_await std::move(second);
    co_await std::move(third);
    if (self->m_runId == runId) {
        self->m_inFlight.reset();
        self->m_runGeneration.reset();
    }
}

QCoro::Task<> SyncManager::worker(std::shared_ptr<Run> run)
{
    for (;;) {
        if (run->next >= run->tasks.size())
            co_return;
        if (!run->scope->isCurrent(run->context.snapshot()))
            co_return;
        const qsizetype index = run->next++;
        std::exception_ptr failure;
        try {
            // Calling `run` can throw before there is a task to await, so the call sits inside the
            // try as well.
            QCoro::Task<> task = run->tasks.at(index).run(run->context);
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            qCDebug(lcSync).noquote() << QStringLiteral("Sync failed: ") + failureTypeName(failure);
    }
}

const state::Provider<SyncManager> syncManagerProvider = state::sessionScoped(state::Provider<SyncManager>{
    QStringLiteral("syncManagerProvider"),
    [](state::ProviderContainer &c) { return std::make_shared<SyncManager>(c); },
});

} // namespace kelmor
