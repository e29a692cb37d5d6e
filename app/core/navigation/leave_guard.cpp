/*
 * Holds at most one pending leave action, and the stored function itself marks the question as
 * open. ask() stores it; allow() or refuse() clears it.
 */
#include "core/navigation/leave_guard.h"

#include <utility>

namespace kelmor {

LeaveGuard::LeaveGuard(QObject *parent)
    : QObject(parent)
{
}

void LeaveGuard::setActive(bool active)
{
    if (m_active == active)
        return;
    m_active = active;
    Q_EMIT activeChanged();
}

void LeaveGuard::ask(QObject *context, std::function<void()> leave)
{
    if (m_leave)
        return;
    m_context = context;
    m_leave = std::move(leave);
    Q_EMIT askingChanged();
    Q_EMIT leaveRequested();
}

void LeaveGuard::allow()
{
    if (!m_leave)
        return;
    // Taken out before the signal and the call, so the question is already closed if either leads
    // to a new ask().
    const std::function<void()> leave = std::exchange(m_leave, nullptr);
    const bool reachable = !m_context.isNull();
    m_context = nullptr;
    Q_EMIT askingChanged();
    if (reachable)
        leave();
}

void LeaveGuard::refuse()
{
    if (!m_leave)
        return;
    m_leave = nullptr;
    m_context = nullptr;
    Q_EMIT askingChanged();
}

} // namespace kelmor
