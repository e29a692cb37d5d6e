#include "core/auth/student_session_route.h"

namespace kelmor {

StudentSessionRoute::StudentSessionRoute(std::shared_ptr<SessionScope> scope,
                                         std::optional<SessionSnapshot> session, QObject *parent)
    : QObject(parent)
    , m_scope(std::move(scope))
    , m_session(std::move(session))
{
    m_wasCurrent = routeIsCurrent();
    if (m_scope)
        connect(m_scope.get(), &SessionScope::changed, this, &StudentSessionRoute::sessionChanged);
}

StudentSessionRoute::~StudentSessionRoute() = default;

std::optional<SessionSnapshot> StudentSessionRoute::openedIn(const SessionScope &scope,
                                                             std::optional<SessionSnapshot> passed)
{
    if (passed)
        return passed;
    return scope.currentSnapshot();
}

bool StudentSessionRoute::routeIsCurrent() const
{
    return m_mounted && m_session && m_scope && m_scope->isCurrent(*m_session);
}

void StudentSessionRoute::ensureRouteIsCurrent() const
{
    if (!routeIsCurrent())
        throw StaleSessionException();
}

void StudentSessionRoute::unmount()
{
    m_mounted = false;
    if (m_scope)
        disconnect(m_scope.get(), nullptr, this, nullptr);
    sessionChanged();
}

void StudentSessionRoute::sessionChanged()
{
    if (!m_wasCurrent || routeIsCurrent())
        return;
    m_wasCurrent = false;
    Q_EMIT routeChanged();
}

} // namespace kelmor
