#pragma once

// Carries a teacher's lesson reminder to the teacher screen that shows it: the one request
// waiting to be opened, the teacher screens that are open, and the rule that only the most
// recently registered active workspace takes the request.

#include "core/navigation/navigator.h"
#include "core/state/provider_container.h"
#include "teacher_app/domain/teacher_notification_target.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kelmor {

// A reminder that waits for a teacher workspace. Sequence numbers start at 1 and grow
// with every accepted payload of one routing object.
struct TeacherNotificationRequest {
    qint64 sequence = 0;
    TeacherNotificationTarget target;

    bool operator==(const TeacherNotificationRequest &) const = default;
};

class TeacherNotificationNavigation;

// An open teacher screen as the routing object knows it. `dispose` unregisters it (once;
// also when the routing object has gone).
class TeacherRouteRegistration {
public:
    using ActivityTest = std::function<bool()>;

    TeacherRouteRegistration(TeacherNotificationNavigation *owner, ActivityTest isActive, bool workspace);

    bool workspace() const { return m_workspace; }
    bool isActive() const { return m_isActive && m_isActive(); }
    void dispose();

private:
    QPointer<TeacherNotificationNavigation> m_owner;
    ActivityTest m_isActive;
    bool m_workspace = false;
};

// The routing object of the run. Every change (a registration, a removal, a request, a
// take) is announced once per turn of the event loop, and never after dispose().
class TeacherNotificationNavigation : public QObject {
    Q_OBJECT
public:
    using Registration = std::shared_ptr<TeacherRouteRegistration>;

    explicit TeacherNotificationNavigation(QObject *parent = nullptr);

    // Takes a teacher reminder's payload as the pending request (replacing an older one);
    // false, changing nothing, for anything that is no teacher target or once disposed.
    // Registrations whose screens are no longer active are dropped first.
    bool receive(const std::optional<QString> &payload);

    // A teacher screen opened: `isActive` answers while its route is on the navigator;
    // `workspace` only for a teacher workspace.
    Registration registerRoute(TeacherRouteRegistration::ActivityTest isActive, bool workspace = false);
    // The screen went; with the last registration the pending request is dropped.
    void unregister(const TeacherRouteRegistration *registration);
    // The pending request for the most recently registered active workspace, which takes
    // it; every other caller gets nothing and the request stays.
    std::optional<TeacherNotificationRequest> take(const TeacherRouteRegistration &registration);

    std::optional<TeacherNotificationRequest> pendingRequest() const { return m_pending; }
    bool hasPendingRequest() const { return m_pending.has_value(); }
    // A registered teacher screen is active.
    bool hasTeacherRoute() const;
    // A teacher screen is active or a reminder waits: the student sign-in waits meanwhile.
    bool hasTeacherIntent() const { return hasTeacherRoute() || m_pending.has_value(); }

    // Forgets every registration and the request; nothing is received or announced after.
    void dispose();
    bool isDisposed() const { return m_disposed; }

    // The activity test of a route on `navigator`: active while on the stack, covered or not.
    static TeacherRouteRegistration::ActivityTest routeActivity(const std::shared_ptr<Navigator> &navigator,
                                                                Navigator::RouteId route);

Q_SIGNALS:
    void changed();

private:
    void announce();

    std::optional<TeacherNotificationRequest> m_pending;
    std::vector<Registration> m_registrations; // in the order they registered
    qint64 m_sequence = 0;
    bool m_disposed = false;
    bool m_changeScheduled = false;
};

// The routing object of the run, under the teacher notification host; every screen below
// the host finds it here.
extern const state::Provider<TeacherNotificationNavigation> teacherNotificationNavigationProvider;

} // namespace kelmor
