/*
 * Tracks which student's session is active and lets asynchronous work notice that its session has
 * ended. Work takes a snapshot when it starts and checks it later; activation and the start of a
 * logout both raise a generation counter, which makes earlier snapshots stale. A logout has two
 * phases: beginLogout ends the session, completeLogout forgets the student.
 */
#include "core/auth/session_scope.h"

#include "core/logging/log.h"

#include <stdexcept>
#include <string>

namespace kelmor {

SessionScope::SessionScope(QObject *parent)
    : QObject(parent)
{
}

QString SessionScope::ownerKey(qint64 studentId)
{
    return QStringLiteral("student:") + QString::number(studentId);
}

SessionSnapshot SessionScope::activate(qint64 studentId)
{
    // Rejects 0 and negative ids before any state changes, so the previous session stays as it
    // was.
    if (studentId < 1)
        throw std::invalid_argument("Invalid argument (studentId): must be positive: "
                                    + std::to_string(studentId));
    ++m_generation;
    m_studentId = OwnerId(studentId);
    m_key = ownerKey(studentId);
    m_active = true;
    qCDebug(lcAuth) << "activated generation" << m_generation;
    Q_EMIT changed();
    // Read after the signal: if a directly connected listener begins a logout, this throws.
    return requireSnapshot();
}

std::optional<SessionSnapshot> SessionScope::beginLogout()
{
    // Taken first, because once `m_active` is false there is no snapshot to return.
    std::optional<SessionSnapshot> closing = currentSnapshot();
    ++m_generation;
    m_active = false;
    qCDebug(lcAuth) << "logout begun, generation" << m_generation;
    Q_EMIT changed();
    return closing;
}

void SessionScope::completeLogout()
{
    m_studentId.reset();
    m_key.reset();
    m_active = false;
    qCDebug(lcAuth) << "logout complete";
    Q_EMIT changed();
}

std::optional<SessionSnapshot> SessionScope::currentSnapshot() const
{
    if (!m_active || !m_studentId || !m_key)
        return std::nullopt;
    return SessionSnapshot(*m_studentId, *m_key, m_generation);
}

std::optional<OwnerId> SessionScope::currentOwner() const
{
    const std::optional<SessionSnapshot> current = currentSnapshot();
    return current ? std::optional<OwnerId>(current->owner()) : std::nullopt;
}

SessionSnapshot SessionScope::requireSnapshot() const
{
    if (auto snapshot = currentSnapshot())
        return *std::move(snapshot);
    throw StaleSessionException::instance();
}

// The generation separates two sessions of one student: after logout and a new login, id and key
// match again, but the counter is two higher.
bool SessionScope::isCurrent(const SessionSnapshot &snapshot) const
{
    return m_active && m_generation == snapshot.generation() && m_studentId == snapshot.owner()
        && m_key == snapshot.key();
}

void SessionScope::ensureCurrent(const SessionSnapshot &snapshot) const
{
    if (!isCurrent(snapshot))
        throw StaleSessionException::instance();
}

const state::Provider<SessionScope> sessionScopeProvider{
    QStringLiteral("sessionScopeProvider"),
    [](state::ProviderContainer &) { return std::make_shared<SessionScope>(); },
    true,
    // Disposing the scope drops its listeners.
    [](SessionScope &scope) { scope.disconnect(); },
};

} // namespace kelmor
