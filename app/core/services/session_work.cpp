#include "core/services/session_work.h"

namespace kelmor {

QCoro::Task<> NextClassNotificationService::startMonitoring(std::optional<qint64> studentId)
{
    Q_UNUSED(studentId)
    co_return;
}

QCoro::Task<> NextClassNotificationService::timetableChanged(qint64 studentId)
{
    Q_UNUSED(studentId)
    co_return;
}

const state::Provider<MessengerPollingService> messengerPollingServiceProvider{
    QStringLiteral("messengerPollingServiceProvider"),
    [](state::ProviderContainer &) { return std::make_shared<MessengerPollingService>(); },
};

const state::Provider<NextClassNotificationService> nextClassNotificationServiceProvider{
    QStringLiteral("nextClassNotificationServiceProvider"),
    [](state::ProviderContainer &) { return std::make_shared<NextClassNotificationService>(); },
};

} // namespace kelmor
