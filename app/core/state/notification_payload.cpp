/*
 * Keeps one optional payload per container and announces a change after storing it.
 */
#include "core/state/notification_payload.h"

namespace kelmor {

NotificationPayloadHolder::NotificationPayloadHolder(QObject *parent)
    : QObject(parent)
{
}

void NotificationPayloadHolder::set(std::optional<QString> value)
{
    // An empty string differs from nullopt here, though `payloadText` shows both as empty.
    if (value == m_value)
        return;
    m_value = std::move(value);
    Q_EMIT changed(m_value);
}

const state::Provider<NotificationPayloadHolder> notificationPayloadProvider{
    QStringLiteral("notificationPayloadProvider"),
    [](state::ProviderContainer &) { return std::make_shared<NotificationPayloadHolder>(); },
};

} // namespace kelmor
