#pragma once

#include "core/state/provider_container.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace kelmor {

// Foreground polling of the messenger for a signed-in student. The messenger is not
// part of this build yet, so starting it does nothing.
class MessengerPollingService {
public:
    virtual ~MessengerPollingService() = default;
    virtual void startPolling() {}
    virtual void stopPolling() {}
};

extern const state::Provider<MessengerPollingService> messengerPollingServiceProvider;

// Reminders before the next class, planned from the saved timetable. Monitoring for no
// student stops it. Reminders come with the timetable; until then nothing is planned.
class NextClassNotificationService {
public:
    virtual ~NextClassNotificationService() = default;
    virtual QCoro::Task<> startMonitoring(std::optional<qint64> studentId);
    // The student's stored timetable changed: plan the reminders again.
    virtual QCoro::Task<> timetableChanged(qint64 studentId);
};

extern const state::Provider<NextClassNotificationService> nextClassNotificationServiceProvider;

} // namespace kelmor
