#pragma once

#include "core/auth/session_scope.h"

#include <QObject>

#include <concepts>
#include <functional>
#include <memory>
#include <optional>

namespace kelmor {

// Ties what a controller or repository keeps in memory of one owner's data to the
// session that owner signed in with. Everything that holds such data owns one (a
// section's controller, a page's controller through its StudentSessionRoute) and goes
// through it for two things:
//
//  - `reset` runs when the owner the state belongs to goes (a logout begins, another
//    owner's session starts): the holder drops all it kept there and then;
//  - every job takes the binding's session before its first wait (`ticket`) and, after
//    the wait, keeps its answer only while `holds(ticket)`: an answer for a session that
//    ended, or that the binding moved past, is dropped without a word.
//
// It comes in two kinds:
//  - following (`OwnerBinding(scope, reset, start)`): the state of a section, which stays
//    on screen across sessions. `start` runs each time a session becomes current (the
//    next owner signs in, the same one signs in or is restored again), so the holder
//    loads for it; the binding's session is then that one.
//  - pinned (`OwnerBinding::pinned`): the state of a page opened in one session. Once that
//    session is no longer current `reset` runs once and the binding is never current
//    again, whoever signs in next.
//
// Neither callback runs from the constructor: the holder reads session() there.
class OwnerBinding : public QObject {
    Q_OBJECT

public:
    using Callback = std::function<void()>;

    // Follows the signed-in owner.
    OwnerBinding(std::shared_ptr<SessionScope> scope, Callback reset, Callback start = {}, QObject *parent = nullptr);
    // Bound to `session` for good; without one it is never current.
    static std::unique_ptr<OwnerBinding> pinned(std::shared_ptr<SessionScope> scope,
                                                std::optional<SessionSnapshot> session, Callback expired);
    ~OwnerBinding() override;

    const std::shared_ptr<SessionScope> &scope() const { return m_scope; }
    // The session the held state belongs to; nothing while there is none (or, pinned,
    // once it ended).
    const std::optional<SessionSnapshot> &session() const { return m_session; }
    // Its owner (the student id).
    std::optional<OwnerId> owner() const;
    // session() is set and still the scope's current one.
    bool isCurrent() const;

    // What a job carries across its waits: session() when the job starts.
    std::optional<SessionSnapshot> ticket() const { return isCurrent() ? m_session : std::nullopt; }
    // The ticket of a job that needs a session; throws StaleSessionException without one.
    SessionSnapshot requireTicket() const;
    // An answer of a job that took `ticket` may be kept: the binding is still in that
    // session and it is current.
    bool holds(const std::optional<SessionSnapshot> &ticket) const;
    // Throws StaleSessionException unless holds(ticket).
    void guard(const std::optional<SessionSnapshot> &ticket) const;

    // Pinned: the page has gone; the binding is never current again and `reset` runs
    // now if it had not.
    void release();

private:
    OwnerBinding(std::shared_ptr<SessionScope> scope, std::optional<SessionSnapshot> session, bool pinned,
                 Callback reset, Callback start);
    void sessionChanged();
    void drop();

    std::shared_ptr<SessionScope> m_scope;
    std::optional<SessionSnapshot> m_session;
    bool m_pinned = false;
    bool m_released = false;
    Callback m_reset;
    Callback m_start;
};

// A controller whose state follows the owner: it shows what it holds through
// `ownerBinding()`. The section registry takes a section's controller only when it is
// one (or is declared to hold nothing of an owner).
template <typename C>
concept FollowsOwner = std::derived_from<C, QObject> && requires(const C &controller) {
    { controller.ownerBinding() } -> std::same_as<const OwnerBinding &>;
};

} // namespace kelmor
