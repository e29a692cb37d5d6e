#pragma once

// Starts the course chest's pending moves whenever someone becomes signed in.

#include "core/auth/auth_state.h"
#include "core/state/provider_container.h"

#include <QObject>
#include <QPointer>

namespace kelmor {

// Follows the published authentication states of the container's AuthManagerNotifier: a
// sign-in, an offline start or a change of the signed-in student runs the chest's foreground
// sync once, without waiting for it; a refresh of the same student's state does not, nor
// does the state current when it is made. Keeps the chest of the session it last started
// alive.
class CourseChestSync : public QObject {
    Q_OBJECT
public:
    explicit CourseChestSync(state::ProviderContainer &container, QObject *parent = nullptr);

    // Whether going from `previous` to `next` starts a sync.
    static bool startsSync(const AuthState &previous, const AuthState &next);
    // Syncs started so far.
    int started() const { return m_started; }

private:
    void onPublished(const AuthState &previous, const AuthState &next);

    QPointer<state::ProviderContainer> m_container;
    state::ProviderSubscription m_chest;
    int m_started = 0;
};

} // namespace kelmor
