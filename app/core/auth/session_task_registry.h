#pragma once

#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QString>

#include <functional>
#include <memory>

namespace kelmor {

// The cancel callbacks of the per-session work that screens run themselves (a chat's
// polling, a dashboard's timer). A screen registers its callback when it starts the work
// and calls the returned unregister when it closes; logout cancels whatever is still
// registered, all at once.
class SessionTaskRegistry {
public:
    using Cancel = std::function<void()>;
    // A callback as registered: the same handle registered twice is held once.
    using Task = std::shared_ptr<const Cancel>;
    // Removes the callback again; does nothing once it is gone (unregistered or cancelled).
    using Unregister = std::function<void()>;

    SessionTaskRegistry();

    // Adds `task` at the end, unless it is held already.
    Unregister registerTask(Task task);
    // Adds a new handle for `cancel`.
    Unregister registerTask(Cancel cancel);

    // Empties the registry, then calls every callback it held in the order they were
    // registered. A callback that throws does not stop the later ones; the first failure
    // is reported once all have been called.
    Result<Unit, QString> cancelAll();

    qsizetype size() const;

private:
    struct Entries;
    std::shared_ptr<Entries> m_entries; // unregister callbacks hold it weakly
};

// The registry of the run; logout does not replace it.
extern const state::Provider<SessionTaskRegistry> sessionTaskRegistryProvider;

} // namespace kelmor
