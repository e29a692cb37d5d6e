#pragma once

#include "core/async/stale_session_exception.h"
#include "core/auth/owner_id.h"
#include "core/state/provider_container.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kelmor {

// Owner, owner key and generation of the session a job started in. A job takes one
// before its first wait and checks it with SessionScope::ensureCurrent after each wait.
class SessionSnapshot {
public:
    SessionSnapshot(OwnerId owner, QString key, qint64 generation)
        : m_owner(owner)
        , m_key(std::move(key))
        , m_generation(generation)
    {
    }

    // The signed-in student; always set.
    OwnerId owner() const { return m_owner; }
    // "student:<id>".
    const QString &key() const { return m_key; }
    qint64 generation() const { return m_generation; }

    bool operator==(const SessionSnapshot &other) const = default;

private:
    OwnerId m_owner;
    QString m_key;
    qint64 m_generation;
};

// The single authority on whose data may be read and written right now: the active
// owner, its key, an active flag and a generation counter that every sign-in and every
// logout moves on, so work begun for one session never lands in another.
//
//   Empty   (inactive, no owner)   — creation, completeLogout()
//   Active  (active, owner set)    — activate()
//   Closing (inactive, owner set)  — beginLogout() from Active
class SessionScope : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 generation READ generation NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)

public:
    explicit SessionScope(QObject *parent = nullptr);

    static QString ownerKey(qint64 studentId);

    qint64 generation() const { return m_generation; }
    // The owner of the current or closing session.
    std::optional<OwnerId> studentId() const { return m_studentId; }
    std::optional<QString> key() const { return m_key; }
    bool active() const { return m_active; }

    // Starts a new session for `studentId` (also when that owner is already active); every
    // earlier snapshot goes stale. Throws std::invalid_argument for an id below 1 and then
    // changes nothing. The one place where a signed-in student becomes an OwnerId.
    SessionSnapshot activate(qint64 studentId);

    // Makes every snapshot stale and the scope inactive; owner and key stay set so the
    // caller knows whose data to clean up. Returns the closing session's snapshot, or
    // nothing when no session was active (the generation still advances).
    std::optional<SessionSnapshot> beginLogout();

    // Clears owner and key. The generation stays: beginLogout already made snapshots stale.
    void completeLogout();

    // The owner of the active session; nothing while empty or closing.
    std::optional<OwnerId> currentOwner() const;

    // The active session's snapshot; nothing while empty or closing.
    std::optional<SessionSnapshot> currentSnapshot() const;
    // currentSnapshot(), or throws StaleSessionException when there is none.
    SessionSnapshot requireSnapshot() const;

    bool isCurrent(const SessionSnapshot &snapshot) const;
    // Throws StaleSessionException unless isCurrent(snapshot).
    void ensureCurrent(const SessionSnapshot &snapshot) const;

Q_SIGNALS:
    // Emitted on every change of generation, owner, key or active flag.
    void changed();

private:
    qint64 m_generation = 0;
    std::optional<OwnerId> m_studentId;
    std::optional<QString> m_key;
    bool m_active = false;
};

// One scope for the life of the container, shared by the whole running application.
extern const state::Provider<SessionScope> sessionScopeProvider;

} // namespace kelmor
