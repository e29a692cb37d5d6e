#pragma once

// Clears, once someone becomes signed in, what saves of courses cut short by a kill left
// behind (OfflineCourseRepository::removeInterruptedSaves).

#include "core/auth/auth_state.h"
#include "core/state/provider_container.h"

#include <QObject>
#include <QPointer>

namespace kelmor {

// Follows the published authentication states of the container's AuthManagerNotifier and
// starts the clean-up at the moments the course chest syncs (CourseChestSync::startsSync:
// a sign-in, an offline start, a change of the signed-in student), once the store is open,
// without waiting for it.
class InterruptedSaveCleanup : public QObject {
    Q_OBJECT
public:
    explicit InterruptedSaveCleanup(state::ProviderContainer &container, QObject *parent = nullptr);

    // Clean-ups started so far.
    int started() const { return m_started; }

private:
    void onPublished(const AuthState &previous, const AuthState &next);

    QPointer<state::ProviderContainer> m_container;
    int m_started = 0;
};

} // namespace kelmor
