/*
 * Talks to the notification server over D-Bus and keeps two maps that must agree: the
 * application's id to the server's, and the server's id back to the application's with the
 * payload. show() fills both after a successful reply; entries leave them through forget(), on a
 * close, on the server's closing signal and when a replacement gets a new id. initialize() has to
 * come first, for signals to arrive and for show() to have its settings and know whether to escape
 * the body.
 */
#include "core/desktop/freedesktop_notifications.h"

#include "core/desktop/windows_toast_notifications.h"
#include "core/logging/log.h"

#include <QCoro/QCoroSignal>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QUrl>
#include <QVariantMap>

namespace kelmor {

namespace {

using engine::NotificationError;
using engine::NotificationLaunchDetails;
template <typename T = std::monostate>
using DesktopResult = engine::NotificationResult<T>;

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

QDBusMessage methodCall(const QString &method)
{
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

NotificationError errorOf(const QDBusMessage &reply)
{
    return NotificationError{reply.errorName() + QStringLiteral(": ") + reply.errorMessage()};
}

// An error reply, a timeout and an invalid message all count as failures, since none has the type
// ReplyMessage.
bool failed(const QDBusMessage &reply)
{
    return reply.type() != QDBusMessage::ReplyMessage;
}

} // namespace

FreedesktopNotifications::FreedesktopNotifications(QObject *parent)
    : QObject(parent)
{
}

FreedesktopNotifications::FreedesktopNotifications(QDBusConnection connection, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(connection))
{
}

QDBusConnection &FreedesktopNotifications::bus()
{
    if (!m_bus)
        m_bus = QDBusConnection::sessionBus();
    return *m_bus;
}

FreedesktopNotifications::~FreedesktopNotifications()
{
    if (m_listening) {
        m_bus->disconnect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                         SLOT(onActionInvoked(uint, QString)));
        m_bus->disconnect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                         SLOT(onNotificationClosed(uint, uint)));
    }
}

// Waits without blocking the event loop. When no answer comes within callTimeoutMs the reply is an
// error message, so callers have to test it with failed() before reading arguments.
QCoro::Task<QDBusMessage> FreedesktopNotifications::call(QDBusMessage message)
{
    QDBusPendingCallWatcher watcher(bus().asyncCall(message, callTimeoutMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

QCoro::Task<DesktopResult<>> FreedesktopNotifications::initialize(engine::NotificationSettings settings,
                                                                       TapHandler onTap)
{
    if (!bus().isConnected())
        co_return DesktopResult<>::fail(
            NotificationError{QStringLiteral("no D-Bus session bus: ") + bus().lastError().message()});
    // A repeated initialize() keeps the existing signal connections; it replaces the settings and
    // the handler and asks for the capabilities again.
    if (!m_listening) {
        const bool invoked = bus().connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                                           SLOT(onActionInvoked(uint, QString)));
        const bool closed = bus().connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                                          SLOT(onNotificationClosed(uint, uint)));
        if (!invoked || !closed)
            co_return DesktopResult<>::fail(NotificationError{QStringLiteral("cannot listen to the notification server")});
        m_listening = true;
    }
    m_settings = std::move(settings);
    m_onTap = std::move(onTap);

    // Markup in the body is only escaped for a server that would interpret it. A server
    // that is not running yet is no reason to fail: it may be started on demand.
    QCoro::Task<QDBusMessage> asking = call(methodCall(QStringLiteral("GetCapabilities")));
    const QDBusMessage capabilities = co_await std::move(asking);
    if (failed(capabilities)) {
        qCDebug(lcDesktop).noquote() << "no capabilities:" << capabilities.errorName();
        m_bodyMarkup = false;
    } else {
        // This flag decides how show() sends a body: with it "a & b" goes out as "a &amp; b",
        // without it the text is unchanged.
        const QStringList list = capabilities.arguments().value(0).toStringList();
        m_bodyMarkup = list.contains(QStringLiteral("body-markup"));
    }
    co_return DesktopResult<>::ok();
}

QCoro::Task<DesktopResult<std::optional<NotificationLaunchDetails>>> FreedesktopNotifications::launchDetails()
{
    co_return DesktopResult<std::optional<NotificationLaunchDetails>>::ok(NotificationLaunchDetails{});
}

QCoro::Task<DesktopResult<>> FreedesktopNotifications::show(int id, QString title, QString body,
                                                                 std::optional<QString> payload,
                                                                 engine::NotificationDetails details)
{
    // Zero asks the server for a new notification; another value names the one to replace.
    const auto previous = m_serverIds.find(id);
    const uint replacesId = previous != m_serverIds.end() ? previous->second : 0;

    QVariantMap hints;
    // The hint has to travel as a D-Bus byte, hence the explicit uchar: 1 for a high-importance
    // channel, 0 for another channel or none.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(details.channel && details.channel->highImportance ? 1 : 0));
    if (details.silent())
        hints.insert(QStringLiteral("suppress-sound"), true);
    if (details.channel)
        hints.insert(QStringLiteral("x-kelmor-channel"), details.channel->id);

    QDBusMessage message = methodCall(QStringLiteral("Notify"));
    // The order is fixed by the Notify signature: application name, replaced id, icon, title,
    // body, actions, hints, timeout. Actions come as pairs of key and label, here one pair with an
    // empty label, and -1 leaves the display time to the server.
    message << m_settings.appName << replacesId
            << (m_settings.iconPath.isEmpty() ? QString() : QUrl::fromLocalFile(m_settings.iconPath).toString())
            << title << (m_bodyMarkup ? body.toHtmlEscaped() : body) << QStringList{kDefaultAction, QString()}
            << hints << qint32(-1);
    QCoro::Task<QDBusMessage> notifying = call(std::move(message));
    const QDBusMessage reply = co_await std::move(notifying);
    if (failed(reply))
        co_return DesktopResult<>::fail(errorOf(reply));

    // Suppose id 7 is on screen as 12. If the server answers 12, both entries are overwritten in
    // place; if it answers 15, forget(12) first drops the old pair, then 7 maps to 15 and 15 back
    // to 7.
    const uint serverId = reply.arguments().value(0).toUInt();
    if (replacesId != 0 && replacesId != serverId)
        forget(replacesId);
    m_serverIds[id] = serverId;
    m_shown[serverId] = Shown{id, std::move(payload)};
    co_return DesktopResult<>::ok();
}

QCoro::Task<DesktopResult<>> FreedesktopNotifications::close(uint serverId)
{
    QDBusMessage message = methodCall(QStringLiteral("CloseNotification"));
    message << serverId;
    QCoro::Task<QDBusMessage> closing = call(std::move(message));
    const QDBusMessage reply = co_await std::move(closing);
    // Forgotten whatever the reply, so a later cancel() of the same id does not ask the server
    // again. A closing signal for it, before or after this point, does no harm because forget()
    // ignores unknown ids.
    forget(serverId);
    if (failed(reply))
        co_return DesktopResult<>::fail(errorOf(reply));
    co_return DesktopResult<>::ok();
}

QCoro::Task<DesktopResult<>> FreedesktopNotifications::cancel(int id)
{
    const auto it = m_serverIds.find(id);
    // An id that was never shown, or is already closed, succeeds without a bus call.
    if (it == m_serverIds.end())
        co_return DesktopResult<>::ok();
    const uint serverId = it->second;
    co_return co_await close(serverId);
}

QCoro::Task<DesktopResult<>> FreedesktopNotifications::cancelAll()
{
    // The ids are copied first because close() erases from m_shown while the loop runs. A failure
    // does not stop the remaining closes; the first error is the one returned.
    std::vector<uint> serverIds;
    for (const auto &entry : m_shown)
        serverIds.push_back(entry.first);
    std::optional<NotificationError> firstError;
    for (const uint serverId : serverIds) {
        const DesktopResult<> closed = co_await close(serverId);
        if (closed.isError() && !firstError)
            firstError = closed.error();
    }
    if (firstError)
        co_return DesktopResult<>::fail(*firstError);
    co_return DesktopResult<>::ok();
}

void FreedesktopNotifications::onActionInvoked(uint serverId, const QString &actionKey)
{
    // The server tells every client about every notification; only ours count.
    const auto it = m_shown.find(serverId);
    if (it == m_shown.end() || actionKey != kDefaultAction || !m_onTap)
        return;
    // Copied before the call, since the handler may lead to this entry being erased, for example
    // by cancelling the notification.
    const std::optional<QString> payload = it->second.payload;
    m_onTap(payload);
}

void FreedesktopNotifications::onNotificationClosed(uint serverId, uint)
{
    forget(serverId);
}

void FreedesktopNotifications::forget(uint serverId)
{
    const auto it = m_shown.find(serverId);
    if (it == m_shown.end())
        return;
    const auto mapped = m_serverIds.find(it->second.id);
    // The application's id may already point at a newer notification, and that mapping must
    // survive when the old server id is forgotten.
    if (mapped != m_serverIds.end() && mapped->second == serverId)
        m_serverIds.erase(mapped);
    m_shown.erase(it);
}

std::shared_ptr<engine::NotificationFacility> makePlatformNotificationFacility()
{
#if defined(Q_OS_LINUX) || defined(Q_OS_FREEBSD)
    return std::make_shared<FreedesktopNotifications>();
#elif defined(Q_OS_WIN)
    return makeWindowsToastNotifications();
#else
    return nullptr;
#endif
}

} // namespace kelmor
