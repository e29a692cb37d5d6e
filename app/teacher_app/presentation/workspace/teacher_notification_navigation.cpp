/*
 * Holds at most one reminder request and the list of registered teacher screens, and decides which
 * screen may take the request. receive() turns a payload into the pending request, take() hands it
 * over and clears it. Changes go through announce(), which posts the changed signal to the event
 * loop, so listeners run after the changing method has returned and read the state as it is then.
 */
#include "teacher_app/presentation/workspace/teacher_notification_navigation.h"

#include "core/async/event_loop.h"

#include <algorithm>

namespace kelmor {

TeacherRouteRegistration::TeacherRouteRegistration(TeacherNotificationNavigation *owner, ActivityTest isActive,
                                                   bool workspace)
    : m_owner(owner)
    , m_isActive(std::move(isActive))
    , m_workspace(workspace)
{
}

void TeacherRouteRegistration::dispose()
{
    // The owner is cleared before the call, so a second dispose() finds null and does nothing.
    if (const QPointer<TeacherNotificationNavigation> owner = std::exchange(m_owner, nullptr))
        owner->unregister(this);
}

TeacherNotificationNavigation::TeacherNotificationNavigation(QObject *parent)
    : QObject(parent)
{
}

bool TeacherNotificationNavigation::receive(const std::optional<QString> &payload)
{
    if (m_disposed)
        return false;
    const std::optional<TeacherNotificationTarget> target = TeacherNotificationTarget::parse(payload);
    if (!target)
        return false;
    std::erase_if(m_registrations, [](const Registration &registration) { return !registration->isActive(); });
    // Two payloads with the same target become requests 1 and 2, which compare unequal because of
    // the sequence.
    m_pending = TeacherNotificationRequest{++m_sequence, *target};
    announce();
    return true;
}

TeacherNotificationNavigation::Registration
TeacherNotificationNavigation::registerRoute(TeacherRouteRegistration::ActivityTest isActive, bool workspace)
{
    auto registration = std::make_shared<TeacherRouteRegistration>(this, std::move(isActive), workspace);
    // After dispose() the caller still gets a usable object, but it is not in the list and its own
    // dispose() changes nothing.
    if (!m_disposed) {
        m_registrations.push_back(registration);
        announce();
    }
    return registration;
}

void TeacherNotificationNavigation::unregister(const TeacherRouteRegistration *registration)
{
    const auto at = std::find_if(m_registrations.begin(), m_registrations.end(),
                                 [registration](const Registration &known) { return known.get() == registration; });
    // receive() may already have pruned this registration. Returning here keeps its late dispose()
    // from dropping the newer request when the list is empty.
    if (at == m_registrations.end())
        return;
    m_registrations.erase(at);
    if (m_registrations.empty())
        m_pending.reset();
    announce();
}

std::optional<TeacherNotificationRequest> TeacherNotificationNavigation::take(const TeacherRouteRegistration &registration)
{
    if (m_disposed || !m_pending)
        return std::nullopt;
    // Searched from the newest backwards. With active workspaces A and B and then a plain screen
    // C, C is skipped and B is found, so A gets nothing until B is inactive or gone.
    const auto last = std::find_if(m_registrations.rbegin(), m_registrations.rend(), [](const Registration &known) {
        return known->workspace() && known->isActive();
    });
    if (last == m_registrations.rend() || last->get() != &registration)
        return std::nullopt;
    const std::optional<TeacherNotificationRequest> request = std::exchange(m_pending, std::nullopt);
    announce();
    return request;
}

bool TeacherNotificationNavigation::hasTeacherRoute() const
{
    // Plain teacher screens count here too, although only a workspace can take the request.
    return std::any_of(m_registrations.begin(), m_registrations.end(),
                       [](const Registration &registration) { return registration->isActive(); });
}

void TeacherNotificationNavigation::dispose()
{
    m_disposed = true;
    m_registrations.clear();
    m_pending.reset();
    disconnect(this, &TeacherNotificationNavigation::changed, nullptr, nullptr);
}

TeacherRouteRegistration::ActivityTest
TeacherNotificationNavigation::routeActivity(const std::shared_ptr<Navigator> &navigator, Navigator::RouteId route)
{
    // The weak pointer keeps a registration from prolonging the navigator's life; a navigator that
    // has gone means inactive.
    return [weak = std::weak_ptr<Navigator>(navigator), route]() {
        const std::shared_ptr<Navigator> alive = weak.lock();
        return alive && alive->isActive(route);
    };
}

void TeacherNotificationNavigation::announce()
{
    if (m_changeScheduled || m_disposed)
        return;
    m_changeScheduled = true;
    async::post([self = QPointer<TeacherNotificationNavigation>(this)]() {
        if (!self)
            return;
        // Cleared before the signal, so a change made by a listener can schedule another
        // announcement.
        self->m_changeScheduled = false;
        if (!self->m_disposed)
            Q_EMIT self->changed();
    });
}

const state::Provider<TeacherNotificationNavigation> teacherNotificationNavigationProvider{
    QStringLiteral("teacherNotificationNavigationProvider"),
    [](state::ProviderContainer &) { return std::make_shared<TeacherNotificationNavigation>(); },
};

} // namespace kelmor
