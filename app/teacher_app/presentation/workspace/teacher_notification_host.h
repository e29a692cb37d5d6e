#pragma once

// Carries a teacher's lesson reminder from the notification service to the teacher side:
// the reminder that started the application and every one the user opens while it runs
// become the routing object's request, and when no teacher screen is there to take it the
// host opens the teacher entry screen, which leads to the workspace.

#include "core/state/provider_container.h"
#include "teacher_app/presentation/workspace/teacher_notification_navigation.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QQuickWindow;

namespace kelmor {

class AppLifecycle;
class NotificationService;

class TeacherNotificationHost : public QObject {
    Q_OBJECT
public:
    // `window` shows the root navigator; its frames pace the routing.
    TeacherNotificationHost(state::ProviderContainer &container, QQuickWindow *window, QObject *parent = nullptr);
    // Stops listening and disposes the routing object.
    ~TeacherNotificationHost() override;

    // Listens to the notification service and the lifecycle, asks for the launch
    // payload, and routes once. Later calls do nothing.
    void start();

    // The launch payload was asked for successfully.
    bool isInitialised() const { return m_initialised; }
    // An entry screen the host opened is still on the navigator.
    bool entryOpen() const { return m_entryOpen; }

private:
    static QCoro::Task<> initialise(QPointer<TeacherNotificationHost> self);
    static QCoro::Task<> awaitEntry(QPointer<TeacherNotificationHost> self, async::Deferred<QVariant> finished);
    void route();
    bool shouldRoute() const;

    state::ProviderContainer &m_container;
    QPointer<QQuickWindow> m_window;
    std::shared_ptr<TeacherNotificationNavigation> m_routing;
    std::shared_ptr<NotificationService> m_notifications;
    std::shared_ptr<AppLifecycle> m_lifecycle;
    std::function<void()> m_removeListener;
    bool m_started = false;
    bool m_initialised = false;
    bool m_initialising = false;
    bool m_routingScheduled = false;
    bool m_entryOpen = false;
};

} // namespace kelmor
