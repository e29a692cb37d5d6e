/*
 * Ties a page to one session by handing a pinned OwnerBinding the scope, the snapshot and a
 * callback that emits routeChanged; the currency checks and unmount() then go through that
 * binding.
 */
#include "core/auth/student_session_route.h"

namespace kelmor {

StudentSessionRoute::StudentSessionRoute(std::shared_ptr<SessionScope> scope,
                                         std::optional<SessionSnapshot> session, QObject *parent)
    : QObject(parent)
    , m_binding(OwnerBinding::pinned(std::move(scope), std::move(session), [this]() { Q_EMIT routeChanged(); }))
{
}

StudentSessionRoute::~StudentSessionRoute() = default;

std::optional<SessionSnapshot> StudentSessionRoute::openedIn(const SessionScope &scope,
                                                             std::optional<SessionSnapshot> passed)
{
    // A passed snapshot wins even if it has gone stale, so the page does not attach itself to a
    // newer session.
    if (passed)
        return passed;
    return scope.currentSnapshot();
}

bool StudentSessionRoute::routeIsCurrent() const
{
    return m_binding->isCurrent();
}

void StudentSessionRoute::ensureRouteIsCurrent() const
{
    if (!routeIsCurrent())
        throw StaleSessionException();
}

void StudentSessionRoute::unmount()
{
    m_binding->release();
}

} // namespace kelmor
