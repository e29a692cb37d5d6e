#pragma once

#include "core/auth/owner_binding.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace kelmor {

// Binds a page that shows one owner's data to the session it was opened in: a pinned
// OwnerBinding, with the property its page reads. Its controller keeps one: once that
// session is no longer current (a logout began, anyone signed in again, the same student
// included) the route never becomes current again, and the page shows ExpiredRoutePage
// instead of its content and keeps nothing it receives afterwards. A page opened without
// a session is never current.
class StudentSessionRoute : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A session route belongs to its screen's controller")
    Q_PROPERTY(bool routeIsCurrent READ routeIsCurrent NOTIFY routeChanged)

public:
    // `session`: the session the screen belongs to (see openedIn), or nothing.
    StudentSessionRoute(std::shared_ptr<SessionScope> scope, std::optional<SessionSnapshot> session,
                        QObject *parent = nullptr);
    ~StudentSessionRoute() override;

    // The session its opener passed, or, when none was passed, the one active now.
    static std::optional<SessionSnapshot> openedIn(const SessionScope &scope,
                                                   std::optional<SessionSnapshot> passed = std::nullopt);

    const std::optional<SessionSnapshot> &routeSession() const { return m_binding->session(); }
    // The binding behind the route: the ticket of a job and the check of its answer.
    const OwnerBinding &ownerBinding() const { return *m_binding; }

    // Still shown, with a session that is still the current one.
    bool routeIsCurrent() const;
    // Throws StaleSessionException unless routeIsCurrent(); screens call it after every
    // wait before they show or keep a result.
    void ensureRouteIsCurrent() const;

    // The screen has left the navigator: the route is never current again.
    void unmount();

Q_SIGNALS:
    // The route stopped being current: the screen shows the expired page from now on.
    void routeChanged();

private:
    std::unique_ptr<OwnerBinding> m_binding;
};

} // namespace kelmor
