/*
 * Keeps one session snapshot beside the scope's current one and calls the holder back when the two
 * part. The constructor stores the first snapshot and connects to the scope's changed signal;
 * after that, sessionChanged() moves a following binding on or releases a pinned one. The checks
 * ask the scope anew on each call, so they do not depend on the signal having arrived.
 */
#include "core/auth/owner_binding.h"

namespace kelmor {

// `scope` is passed on by copy because the next argument reads it too, and the order in which
// arguments are evaluated is not fixed.
OwnerBinding::OwnerBinding(std::shared_ptr<SessionScope> scope, Callback reset, Callback start, QObject *parent)
    : OwnerBinding(scope, scope ? scope->currentSnapshot() : std::nullopt, false, std::move(reset), std::move(start))
{
    setParent(parent);
}

OwnerBinding::OwnerBinding(std::shared_ptr<SessionScope> scope, std::optional<SessionSnapshot> session, bool pinned,
                           Callback reset, Callback start)
    : m_scope(std::move(scope))
    , m_session(std::move(session))
    , m_pinned(pinned)
    , m_reset(std::move(reset))
    , m_start(std::move(start))
{
    // A page opened without a session, or in one already over, is never current.
    if (m_pinned && !isCurrent())
        m_released = true;
    // A pinned binding that starts out released is not connected, and release() returns early for
    // it, so its callback never runs.
    if (m_scope && !m_released)
        connect(m_scope.get(), &SessionScope::changed, this, &OwnerBinding::sessionChanged);
}

std::unique_ptr<OwnerBinding> OwnerBinding::pinned(std::shared_ptr<SessionScope> scope,
                                                   std::optional<SessionSnapshot> session, Callback expired)
{
    return std::unique_ptr<OwnerBinding>(
        new OwnerBinding(std::move(scope), std::move(session), true, std::move(expired), {}));
}

OwnerBinding::~OwnerBinding() = default;

std::optional<OwnerId> OwnerBinding::owner() const
{
    return m_session ? std::optional<OwnerId>(m_session->owner()) : std::nullopt;
}

bool OwnerBinding::isCurrent() const
{
    return !m_released && m_session && m_scope && m_scope->isCurrent(*m_session);
}

SessionSnapshot OwnerBinding::requireTicket() const
{
    if (!isCurrent())
        throw StaleSessionException();
    return *m_session;
}

bool OwnerBinding::holds(const std::optional<SessionSnapshot> &ticket) const
{
    return ticket && isCurrent() && *ticket == *m_session;
}

void OwnerBinding::guard(const std::optional<SessionSnapshot> &ticket) const
{
    if (!holds(ticket))
        throw StaleSessionException();
}

void OwnerBinding::release()
{
    if (m_released)
        return;
    if (m_scope)
        disconnect(m_scope.get(), nullptr, this, nullptr);
    drop();
}

// A pinned binding keeps m_session, so owner() still answers afterwards. Either kind stops being
// current before m_reset runs.
void OwnerBinding::drop()
{
    if (m_pinned)
        m_released = true;
    else
        m_session.reset();
    if (m_reset)
        m_reset();
}

void OwnerBinding::sessionChanged()
{
    if (m_pinned) {
        if (!m_released && !isCurrent())
            release();
        return;
    }
    const std::optional<SessionSnapshot> current = m_scope->currentSnapshot();
    // The owner the state belongs to has gone: a logout began or another owner came.
    if (m_session && (!current || current->owner() != m_session->owner()))
        drop();
    // A session began: the next owner's, or the same owner's signed in again.
    if (current && m_session != current) {
        // Stored before m_start runs, so a ticket taken there is for the new session. When the
        // same owner signs in again, drop() was skipped and only m_start runs.
        m_session = current;
        if (m_start)
            m_start();
    }
}

} // namespace kelmor
