#pragma once

#include "core/async/deferred.h"

#include <kelmor/engine/notification_service.h>

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kelmor::testing {

// A notification facility that records what it is asked to do, for tests. It is strict
// like a real one: nothing can be shown or cancelled before a successful initialize().
// Initialisation can be held open (to have callers arrive meanwhile) and made to fail.
class RecordingNotificationFacility final : public engine::NotificationFacility {
public:
    struct Shown {
        int id = 0;
        QString title;
        QString body;
        std::optional<QString> payload;
        engine::NotificationDetails details;
    };

    // --- Steering ---
    // The next initialize() calls wait until releaseInitialize().
    void holdInitialize();
    void releaseInitialize();
    // initialize() fails with `message` until cleared with nothing.
    void setInitializeFailure(std::optional<QString> message) { m_initializeFailure = std::move(message); }
    void setLaunchDetails(std::optional<engine::NotificationLaunchDetails> details) { m_launch = std::move(details); }
    void setLaunchDetailsFailure(std::optional<QString> message) { m_launchFailure = std::move(message); }
    void setCancelAllFailure(std::optional<QString> message) { m_cancelAllFailure = std::move(message); }
    // The user opens a notification with this payload.
    void tap(const std::optional<QString> &payload) const;

    // --- Record ---
    int initializeCalls = 0;
    int launchDetailsCalls = 0;
    int cancelAllCalls = 0;
    bool initialized = false;
    engine::NotificationSettings settings;
    std::vector<Shown> shown;
    std::vector<int> cancelled;
    // Every show and cancel in order: "show <id>: <title> / <body>", "cancel <id>".
    QStringList operations;

    // --- NotificationFacility ---
    QCoro::Task<engine::NotificationResult<>> initialize(engine::NotificationSettings settings,
                                                         TapHandler onTap) override;
    QCoro::Task<engine::NotificationResult<std::optional<engine::NotificationLaunchDetails>>> launchDetails() override;
    QCoro::Task<engine::NotificationResult<>> show(int id, QString title, QString body,
                                                   std::optional<QString> payload,
                                                   engine::NotificationDetails details) override;
    QCoro::Task<engine::NotificationResult<>> cancel(int id) override;
    QCoro::Task<engine::NotificationResult<>> cancelAll() override;

private:
    std::optional<async::Deferred<void>> m_gate;
    std::optional<QString> m_initializeFailure;
    std::optional<engine::NotificationLaunchDetails> m_launch;
    std::optional<QString> m_launchFailure;
    std::optional<QString> m_cancelAllFailure;
    TapHandler m_onTap;
};

} // namespace kelmor::testing
