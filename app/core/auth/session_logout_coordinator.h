#pragma once

#include "core/auth/owner_id.h"
#include "core/state/provider_container.h"
#include "core/utils/result.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace kelmor {

// A client that keeps a session of its own (the Moodle client's token): the feature that
// owns it declares how to clear it, beside its provider. The logout's second step clears
// every declared one, in the order of declaration, before the university client's; a
// failure stops the step there. Returns true so that it can initialise a constant.
using ClearClientSession = std::function<QCoro::Task<Result<Unit, QString>>(state::ProviderContainer &)>;
bool declareSessionClient(const QString &name, ClearClientSession clear);

// The clean-up of a student logout, in five steps that always run in this order:
//   1. stopWork             stop the work running for the session
//   2. clearRuntimeState    clear the in-memory session and drop the session's providers
//   3. clearOwnerData       delete the owner's local data
//   4. cancelNotifications  cancel every local notification
//   5. clearStoredAuth      delete the stored credentials and the legacy preference keys
// Each step is guarded on its own: a step that fails (a failure value, or anything it
// throws) is counted and the next step still runs. Within a step every action runs too,
// also after one of them failed, and the step counts once. Steps 3 and 5 receive the owner.
class SessionLogoutCoordinator {
public:
    using StepResult = Result<Unit, QString>;
    using Step = std::function<QCoro::Task<StepResult>(std::optional<OwnerId> owner)>;

    struct Steps {
        Step stopWork;
        Step clearRuntimeState;
        Step clearOwnerData;
        Step cancelNotifications;
        Step clearStoredAuth;
    };

    explicit SessionLogoutCoordinator(Steps steps);

    // The number of failed steps (0 to 5).
    QCoro::Task<int> run(std::optional<OwnerId> owner);

    // When logout disposes each session-scoped provider (state::sessionScoped), by name.
    // Every declared provider appears here exactly once and nothing else does; a
    // provider declared but missing is still disposed, last, and reported.
    struct DisposalOrder {
        QStringList afterStoppingWork; // end of step 1, once the running work has stopped
        QStringList beforeClients;     // step 2, before the clients forget the session
        QStringList afterClients;      // step 2, once they have

        QStringList all() const { return afterStoppingWork + beforeClients + afterClients; }
    };
    static const DisposalOrder &disposalOrder();

private:
    Steps m_steps;
};

// The coordinator of the run, built on the first logout and kept. It holds the university
// client it was built with and reads everything else from the container at each step.
extern const state::Provider<SessionLogoutCoordinator> sessionLogoutCoordinatorProvider;

} // namespace kelmor
