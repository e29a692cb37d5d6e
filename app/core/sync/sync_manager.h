#pragma once

#include "core/async/shared_task.h"
#include "core/auth/session_scope.h"
#include "core/network/app_error.h"
#include "core/state/provider_container.h"
#include "core/time/date_time.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

// What one task of a sync run works with: the container to read repositories from and
// the session the run belongs to. Copies are cheap.
class SyncContext {
public:
    SyncContext(QPointer<state::ProviderContainer> container, std::shared_ptr<SessionScope> scope,
                SessionSnapshot snapshot);

    const SessionSnapshot &snapshot() const { return m_snapshot; }
    // Throws StaleSessionException once the run's session has ended or changed.
    void ensureCurrent() const;

    // The container; throws std::logic_error once it is gone.
    state::ProviderContainer &container() const;
    template <typename T>
    std::shared_ptr<T> read(const state::Provider<T> &provider) const
    {
        return container().read(provider);
    }
    // Completes once the local store's open has finished, opened or failed. Repository
    // providers throw while there is no open store, so a task waits here first.
    QCoro::Task<> storeOpened() const;
    // The application's clock.
    DateTime now() const;

    // Logs a repository result on its error side as "[SyncManager <name>] <error>";
    // nothing else.
    template <typename T>
    static void report(const QString &name, const Result<T, AppError> &result)
    {
        if (result.isError())
            reportError(name, result.error());
    }
    static void reportError(const QString &name, const AppError &error);

private:
    QPointer<state::ProviderContainer> m_container;
    std::shared_ptr<SessionScope> m_scope;
    SessionSnapshot m_snapshot;
};

// One section of a run. `run` may throw: the run logs the failure's type and goes on
// with the next task.
struct SyncTask {
    QString name;
    std::function<QCoro::Task<>(SyncContext)> run;
};
using SyncTaskList = QList<SyncTask>;

// The sections a run refreshes, in the order it starts them. Empty here; the application
// installs its own list at start-up.
extern const state::Provider<SyncTaskList> syncTasksProvider;

// Refreshes every cached section of the signed-in student in the background: at most one
// run per session generation (a start during a run of the same generation joins it),
// three tasks at a time taken in list order, and no task started once the session has
// changed. A failing task never stops the others. Instances live in a shared_ptr: a
// run keeps its manager alive until its workers end, also when logout disposes it.
class SyncManager : public std::enable_shared_from_this<SyncManager> {
public:
    static constexpr int workerCount = 3;

    explicit SyncManager(state::ProviderContainer &container);
    virtual ~SyncManager();

    // The run of the current session; completes at once when there is no session.
    virtual QCoro::Task<> syncAllInBackground();

protected:
    // A manager without a container runs nothing (test doubles).
    SyncManager() = default;

private:
    struct Run;
    static QCoro::Task<> syncAll(std::shared_ptr<SyncManager> self, std::uint64_t runId, std::shared_ptr<Run> run);
    static QCoro::Task<> worker(std::shared_ptr<Run> run);

    QPointer<state::ProviderContainer> m_container;
    std::optional<async::SharedTask<void>> m_inFlight;
    std::optional<qint64> m_runGeneration;
    std::uint64_t m_runId = 0;
};

// Session-scoped: logout disposes it, and a run of the old session stops by itself.
extern const state::Provider<SyncManager> syncManagerProvider;

} // namespace kelmor
