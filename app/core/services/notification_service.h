#pragma once

#include "core/async/shared_task.h"
#include "core/state/provider_container.h"

#include <kelmor/engine/notification_service.h>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace kelmor {

using NotificationError = engine::NotificationError;
template <typename T = std::monostate>
using NotificationResult = engine::NotificationResult<T>;

// The identity under which Windows shows the application's toasts and starts it from
// one. A Windows facility must use exactly these values.
namespace toast_identity {
inline constexpr char16_t appName[] = u"Кельмор";
inline constexpr char16_t appUserModelId[] = u"ru.kelmor.mobile.kelmorMobile";
inline constexpr char16_t toastActivatorGuid[] = u"D2D2F4EC-62BB-4C11-84F6-52236C7A7C02";
// Kept in the application support directory; written there from the asset below.
inline constexpr char16_t iconFileName[] = u"app_icon.png";
inline constexpr char16_t iconAsset[] = u"assets/icons/app_icon_light.png";
// The default icon of platforms that name one.
inline constexpr char16_t launcherIcon[] = u"@mipmap/ic_launcher";
} // namespace toast_identity

// The messenger channels: one per combination of sound and vibration.
namespace messenger_channel {
inline constexpr char16_t idPrefix[] = u"messenger_channel_";
inline constexpr char16_t name[] = u"Сообщения";
inline constexpr char16_t description[] = u"Уведомления о новых сообщениях в мессенджере";
// A silent toast still needs an audio element with a source.
inline constexpr char16_t silentToastSource[] = u"ms-winsoundevent:Notification.Default";
} // namespace messenger_channel

// The application's one gateway to local notifications. It initialises the platform
// facility once (callers that arrive meanwhile share the running attempt; a failed
// attempt is handed to all of them and the next call tries again), hands the payload
// of every opened notification to the registered listeners, gives the payload of the
// notification that started the process to the first caller that accepts it, shows
// messenger notifications with the user's sound and vibration choices, and cancels
// everything at logout. Failures come back as values; nothing throws.
class NotificationService : public QObject {
    Q_OBJECT
public:
    using Payload = std::optional<QString>;
    using PayloadListener = std::function<void(const Payload &payload)>;
    using PayloadFilter = std::function<bool(const Payload &payload)>;

    struct Dependencies {
        std::shared_ptr<engine::NotificationFacility> facility;
        // The application support directory (created when missing).
        QString supportDirectory;
        // The bytes of one of the application's assets ("assets/icons/…"), or nothing.
        std::function<std::optional<QByteArray>(const QString &asset)> readAsset;
    };

    explicit NotificationService(Dependencies dependencies, QObject *parent = nullptr);
    ~NotificationService() override;

    // Completes once the facility is initialised; at once when it already is.
    QCoro::Task<NotificationResult<>> init();
    bool isInitialized() const { return m_initialized; }

    // The launch payload when `accept` takes it and nobody has taken it before; nothing
    // otherwise (a rejected payload stays for a later caller).
    QCoro::Task<NotificationResult<Payload>> getInitialPayload(PayloadFilter accept);

    // `listener` hears every opened notification until the returned remover is called
    // (calling it again does nothing). A listener that throws is reported and the others
    // still hear the tap; one added during a tap hears only later ones, one removed
    // during a tap still hears that one.
    std::function<void()> addPayloadListener(PayloadListener listener);

    // A messenger notification; an id already on screen is replaced.
    QCoro::Task<NotificationResult<>> showMessageNotification(int id, QString title, QString body, Payload payload,
                                                              bool sound, bool vibration);
    // Succeeds at once where the platform has no notification facility.
    QCoro::Task<NotificationResult<>> cancelAll();

    // The facility underneath, for the next-class reminder that posts and cancels its own
    // notification once init() has succeeded.
    std::shared_ptr<engine::NotificationFacility> facility() const { return m_deps.facility; }

    // "messenger_channel_" + "s"/"n" for sound + "v"/"n" for vibration.
    static QString messengerChannelId(bool sound, bool vibration);
    // How a messenger notification is shown with these choices.
    static engine::NotificationDetails messageDetails(bool sound, bool vibration);

private:
    struct Pending {
        std::uint64_t attempt = 0;
        async::SharedTask<NotificationResult<>> task;
    };
    struct LaunchQuery {
        std::uint64_t attempt = 0;
        async::SharedTask<NotificationResult<std::optional<engine::NotificationLaunchDetails>>> task;
    };

    QCoro::Task<NotificationResult<>> initialize();
    QString prepareIcon() const;
    void dispatchTap(const Payload &payload);

    Dependencies m_deps;
    bool m_initialized = false;
    std::optional<Pending> m_pending;
    std::optional<LaunchQuery> m_launchDetails;
    std::uint64_t m_attempts = 0;
    bool m_launchPayloadTaken = false;
    std::uint64_t m_nextListenerId = 1;
    std::map<std::uint64_t, PayloadListener> m_listeners; // by id: insertion order
};

// The platform's notification facility: start-up hands over the engine's; until then
// (and in tests that do not override it) one that cannot initialise.
extern const state::Provider<engine::NotificationFacility> notificationFacilityProvider;
// The one NotificationService of the run.
extern const state::Provider<NotificationService> notificationServiceProvider;

} // namespace kelmor
