#pragma once

#include <kelmor/engine/notification_service.h>

#include <QDBusConnection>
#include <QObject>

#include <map>
#include <memory>
#include <optional>

class QDBusMessage;

namespace kelmor {

// Local notifications through the desktop's notification server
// (org.freedesktop.Notifications on the session bus). Every notification carries the
// "default" action, so opening it reports its payload to the tap handler. Ids are the
// application's own; the server's ids are mapped to them so that showing an id again
// replaces the notification on screen. Initialising needs a connected bus, not a running
// server: calls made while no server runs fail one by one.
class FreedesktopNotifications final : public QObject, public engine::NotificationFacility {
    Q_OBJECT
public:
    static constexpr int callTimeoutMs = 5000;

    // Over the session bus, connected on the first call (not at start-up).
    explicit FreedesktopNotifications(QObject *parent = nullptr);
    explicit FreedesktopNotifications(QDBusConnection connection, QObject *parent = nullptr);
    ~FreedesktopNotifications() override;

    QCoro::Task<engine::NotificationResult<>> initialize(engine::NotificationSettings settings,
                                                         TapHandler onTap) override;
    // A process is never started by a desktop notification here.
    QCoro::Task<engine::NotificationResult<std::optional<engine::NotificationLaunchDetails>>> launchDetails() override;
    QCoro::Task<engine::NotificationResult<>> show(int id, QString title, QString body,
                                                   std::optional<QString> payload,
                                                   engine::NotificationDetails details) override;
    QCoro::Task<engine::NotificationResult<>> cancel(int id) override;
    QCoro::Task<engine::NotificationResult<>> cancelAll() override;

private Q_SLOTS:
    void onActionInvoked(uint serverId, const QString &actionKey);
    void onNotificationClosed(uint serverId, uint reason);

private:
    struct Shown {
        int id = 0;
        std::optional<QString> payload;
    };

    QCoro::Task<QDBusMessage> call(QDBusMessage message);
    QCoro::Task<engine::NotificationResult<>> close(uint serverId);
    void forget(uint serverId);

    QDBusConnection &bus();

    std::optional<QDBusConnection> m_bus;
    bool m_listening = false;
    bool m_bodyMarkup = false;
    engine::NotificationSettings m_settings;
    TapHandler m_onTap;
    std::map<int, uint> m_serverIds; // our id → the server's
    std::map<uint, Shown> m_shown;   // the server's id → ours and the payload
};

// The notification facility of this platform: the desktop's notification server on
// Linux, toasts on Windows (windows_toast_notifications.h); nullptr elsewhere.
std::shared_ptr<engine::NotificationFacility> makePlatformNotificationFacility();

} // namespace kelmor
