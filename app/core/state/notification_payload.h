#pragma once

#include "core/state/provider_container.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kelmor {

// The payloads the student side acts on.
namespace payloads {
inline constexpr char16_t timetableToday[] = u"timetable:today";
inline constexpr char16_t messenger[] = u"messenger";
// Followed by a conversation id.
inline constexpr char16_t chatPrefix[] = u"chat:";
} // namespace payloads

// The notification payload waiting to be acted on: "timetable:today", "messenger" or
// "chat:<conversation id>". Written by a notification tap, the launch payload and the
// tray's "today" item; read by the main screen, the navigation shell and the timetable.
class NotificationPayloadHolder : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The payload holder is provided by the application")
    Q_PROPERTY(QString payload READ payloadText NOTIFY changed)

public:
    explicit NotificationPayloadHolder(QObject *parent = nullptr);

    const std::optional<QString> &value() const { return m_value; }
    QString payloadText() const { return m_value.value_or(QString()); }
    // Publishes `value`; nothing happens when it equals the one held.
    void set(std::optional<QString> value);
    void clear() { set(std::nullopt); }

Q_SIGNALS:
    void changed(const std::optional<QString> &value);

private:
    std::optional<QString> m_value;
};

// Kept alive for the whole run.
extern const state::Provider<NotificationPayloadHolder> notificationPayloadProvider;

} // namespace kelmor
