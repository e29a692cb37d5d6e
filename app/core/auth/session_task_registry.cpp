/*
 * Keeps cancel callbacks behind shared handles and runs them together on request. Registering
 * returns a closure that later removes that one handle by identity, while cancelAll() takes the
 * whole list away before it calls anything. The list lives in a shared block that those closures
 * hold only weakly, so an unregister may be called after the registry is gone.
 */
#include "core/auth/session_task_registry.h"

#include "core/logging/log.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <vector>

namespace kelmor {

struct SessionTaskRegistry::Entries {
    std::vector<Task> tasks; // insertion order
};

SessionTaskRegistry::SessionTaskRegistry()
    : m_entries(std::make_shared<Entries>())
{
}

SessionTaskRegistry::Unregister SessionTaskRegistry::registerTask(Task task)
{
    if (!task)
        return [] {};
    std::vector<Task> &tasks = m_entries->tasks;
    if (std::find(tasks.begin(), tasks.end(), task) == tasks.end())
        tasks.push_back(task);
    std::weak_ptr<Entries> weakEntries = m_entries;
    // Weak too, so an unregister kept for long does not keep the callback and its captures alive.
    std::weak_ptr<const Cancel> weakTask = task;
    return [weakEntries, weakTask] {
        const std::shared_ptr<Entries> entries = weakEntries.lock();
        const Task held = weakTask.lock();
        if (!entries || !held)
            return;
        std::erase(entries->tasks, held);
    };
}

SessionTaskRegistry::Unregister SessionTaskRegistry::registerTask(Cancel cancel)
{
    // Each call makes a distinct handle, so one function passed twice this way is held and called
    // twice.
    return registerTask(std::make_shared<const Cancel>(std::move(cancel)));
}

Result<Unit, QString> SessionTaskRegistry::cancelAll()
{
    // Emptied first: a callback that unregisters itself, or registers anew, changes
    // nothing of this run.
    const std::vector<Task> tasks = std::exchange(m_entries->tasks, {});
    std::optional<QString> firstFailure;
    for (const Task &task : tasks) {
        QString failure;
        try {
            // A handle can be non-null and still wrap an empty function; calling that would throw
            // std::bad_function_call and count as a failure.
            if (*task)
                (*task)();
            continue;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        } catch (...) {
            failure = QStringLiteral("a cancel callback failed");
        }
        qCWarning(lcAuth).noquote() << "cancelling failed:" << failure;
        if (!firstFailure)
            firstFailure = failure;
    }
    if (firstFailure)
        return Result<Unit, QString>::fail(*firstFailure);
    return Result<Unit, QString>::ok({});
}

qsizetype SessionTaskRegistry::size() const
{
    return qsizetype(m_entries->tasks.size());
}

const state::Provider<SessionTaskRegistry> sessionTaskRegistryProvider{
    QStringLiteral("sessionTaskRegistryProvider"),
    [](state::ProviderContainer &) { return std::make_shared<SessionTaskRegistry>(); },
};

} // namespace kelmor
