/*
 * Brings reminder payloads from the notification service into the routing object and opens the
 * teacher entry when a request waits and no teacher route is active. start() wires the listeners
 * and begins initialise(), which fetches the launch payload; both sources end in
 * m_routing->receive(), whose changed signal leads to route(). A routing attempt waits for the
 * next frame, and awaitEntry() routes again once the opened entry has finished. The coroutines
 * hold a QPointer to the host and check it after each wait, because the host may be destroyed
 * meanwhile.
 */
#include "teacher_app/presentation/workspace/teacher_notification_host.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/lifecycle/app_lifecycle.h"
#include "core/navigation/teacher_entry_opener.h"
#include "core/services/notification_service.h"

#include <QQuickWindow>

namespace kelmor {

TeacherNotificationHost::TeacherNotificationHost(state::ProviderContainer &container, QQuickWindow *window,
                                                 QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_window(window)
    , m_routing(container.read(teacherNotificationNavigationProvider))
    , m_notifications(container.read(notificationServiceProvider))
    , m_lifecycle(container.read(appLifecycleProvider))
{
}

TeacherNotificationHost::~TeacherNotificationHost()
{
    // Empty until start() has run, and calling an empty std::function would throw.
    if (m_removeListener)
        m_removeListener();
    m_routing->dispose();
}

void TeacherNotificationHost::start()
{
    if (m_started)
        return;
    m_started = true;
    connect(m_lifecycle.get(), &AppLifecycle::stateChanged, this, [this](AppLifecycleState state) {
        // A resume retries an initialisation that failed earlier; the two flags keep it from
        // running twice at once or again after a success.
        if (state == AppLifecycleState::resumed && !m_initialised && !m_initialising)
            async::fireAndForget(initialise(this), QStringLiteral("teacher reminders"));
    });
    connect(m_routing.get(), &TeacherNotificationNavigation::changed, this, &TeacherNotificationHost::route);
    const QPointer<TeacherNotificationHost> self(this);
    m_removeListener = m_notifications->addPayloadListener([self](const NotificationService::Payload &payload) {
        if (self)
            self->m_routing->receive(payload);
    });
    async::fireAndForget(initialise(this), QStringLiteral("teacher reminders"));
    // Covers a request that was already pending before this host connected to the changed signal.
    route();
}

QCoro::Task<> TeacherNotificationHost::initialise(QPointer<TeacherNotificationHost> self)
{
    self->m_initialising = true;
    // The coroutine holds its own share of the service, which keeps it alive if the host goes
    // during a wait.
    const std::shared_ptr<NotificationService> notifications = self->m_notifications;
    QCoro::Task<NotificationResult<>> starting = notifications->init();
    const NotificationResult<> started = co_await std::move(starting);
    if (!self)
        co_return;
    if (started.isError()) {
        self->m_initialising = false;
        co_return;
    }
    // A student's reminder stays for the student side.
    QCoro::Task<NotificationResult<NotificationService::Payload>> asking = notifications->getInitialPayload(
        [](const NotificationService::Payload &payload) { return TeacherNotificationTarget::parse(payload).has_value(); });
    const NotificationResult<NotificationService::Payload> launch = co_await std::move(asking);
    if (!self)
        co_return;
    // Cleared before the error check, so a failed fetch leaves both flags false and the next
    // resume can try again.
    self->m_initialising = false;
    if (launch.isError())
        co_return;
    self->m_initialised = true;
    if (launch.value())
        self->m_routing->receive(launch.value());
}

bool TeacherNotificationHost::shouldRoute() const
{
    return !m_entryOpen && m_routing->hasPendingRequest() && !m_routing->hasTeacherRoute();
}

void TeacherNotificationHost::route()
{
    if (m_routingScheduled || !shouldRoute())
        return;
    m_routingScheduled = true;
    // After the frame, a teacher screen that registered meanwhile is seen first.
    async::afterNextFrame(m_window, this, [this]() {
        m_routingScheduled = false;
        // The state may have changed during the frame, so it is checked again. Returning here
        // leaves the request pending for a later changed signal.
        if (!shouldRoute() || !m_container.read(navigatorProvider)->isMounted())
            return;
        const std::optional<Navigator::Route> entry = openTeacherEntry(m_container);
        if (!entry)
            return;
        m_entryOpen = true;
        async::fireAndForget(awaitEntry(this, entry->finished), QStringLiteral("teacher reminder entry"));
    });
}

QCoro::Task<> TeacherNotificationHost::awaitEntry(QPointer<TeacherNotificationHost> self,
                                                  async::Deferred<QVariant> finished)
{
    co_await finished;
    if (!self)
        co_return;
    // While the entry was open shouldRoute() refused every request. If one is still pending and no
    // teacher route is active, the call below schedules a new entry.
    self->m_entryOpen = false;
    self->route();
}

} // namespace kelmor
