#pragma once

#include "kelmor/engine/result.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace kelmor::engine {

// Why a notification operation did not happen (no session bus, no notification server,
// the server refused …). For diagnosis; never shown to the user as it is.
struct NotificationError {
    QString message;

    bool operator==(const NotificationError &other) const = default;
};

// The outcome of one notification operation: a value, or a NotificationError.
// NotificationResult<> carries no value on success.
template <typename T = std::monostate>
using NotificationResult = Result<T, NotificationError>;

// What the facility is initialised with. The toast identity (name, application user
// model id, activator GUID) is what Windows needs to show toasts and to start the
// application from one; other platforms use the name and the icon only.
struct NotificationSettings {
    QString appName;
    QString appUserModelId;
    QString toastActivatorGuid;
    // A PNG file shown with every notification; empty for none.
    QString iconPath;
    // The platform's own default icon name, where it has one.
    QString defaultIcon;

    bool operator==(const NotificationSettings &other) const = default;
};

// A notification channel, on platforms that group notifications into channels; it is
// created on first use.
struct NotificationChannel {
    QString id;
    QString name;
    QString description;
    bool highImportance = false;
    bool highPriority = false;
    bool playSound = true;
    bool enableVibration = true;

    bool operator==(const NotificationChannel &other) const = default;
};

// The audio element of a Windows toast.
struct ToastAudio {
    QString source;
    bool silent = false;
    bool loop = false;

    bool operator==(const ToastAudio &other) const = default;
};

// How one notification is shown on each kind of platform.
struct NotificationDetails {
    std::optional<NotificationChannel> channel;
    // Windows: a short toast rather than a long one.
    bool toastShortDuration = false;
    // Windows: no audio element means the system's default sound.
    std::optional<ToastAudio> toastAudio;

    // Whether the platform should stay quiet.
    bool silent() const
    {
        return (toastAudio && toastAudio->silent) || (channel && !channel->playSound);
    }

    bool operator==(const NotificationDetails &other) const = default;
};

// How the process was started, as far as notifications are concerned.
struct NotificationLaunchDetails {
    bool launchedByNotification = false;
    // The payload of the notification that started the process.
    std::optional<QString> payload;

    bool operator==(const NotificationLaunchDetails &other) const = default;
};

// The platform's local notifications (freedesktop notifications over D-Bus on Linux,
// toasts on Windows). The application reaches them only through NotificationService;
// this is the facility underneath. Operations never throw. The facility must outlive
// every task it hands out.
class NotificationFacility {
public:
    // Called on the UI thread with the payload of each notification the user opened.
    using TapHandler = std::function<void(const std::optional<QString> &payload)>;

    virtual ~NotificationFacility();

    // False for a stand-in on a platform that has no notification facility at all:
    // nothing can have been shown there, so there is nothing to cancel either.
    virtual bool isAvailable() const { return true; }

    // Prepares the facility; may be called again after a failure. Taps are reported to
    // `onTap` from then on.
    virtual QCoro::Task<NotificationResult<>> initialize(NotificationSettings settings, TapHandler onTap) = 0;
    // Nothing when the platform cannot say.
    virtual QCoro::Task<NotificationResult<std::optional<NotificationLaunchDetails>>> launchDetails() = 0;
    // Shows a notification; one with the id of a notification still on screen replaces it.
    virtual QCoro::Task<NotificationResult<>> show(int id, QString title, QString body,
                                                   std::optional<QString> payload,
                                                   NotificationDetails details) = 0;
    // Succeeds also when no notification of that id is shown.
    virtual QCoro::Task<NotificationResult<>> cancel(int id) = 0;
    // Every notification of this application.
    virtual QCoro::Task<NotificationResult<>> cancelAll() = 0;
};

} // namespace kelmor::engine
