// The Windows side of the notification facility; compiled on Windows only (the platform
// layer underneath is cross-compiled and run under Wine on its own).

#include "core/desktop/windows_toast_notifications.h"

#ifdef Q_OS_WIN

#include "core/logging/log.h"
#include "core/services/notification_service.h"
#include "platform/launch.h"
#include "platform/win32/toast_notifier.h"

#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QDir>
#include <QObject>
#include <QTimer>

#include <objbase.h>

#include <utility>
#include <vector>

namespace kelmor {

namespace {

template <typename T = std::monostate>
using NotificationResult = engine::NotificationResult<T>;
namespace win32 = host::platform::win32;

// How long a start by a toast waits for the activator to hand the toast's payload over.
constexpr int launchPayloadWaitMs = 5000;

std::wstring wide(const QString &text)
{
    return text.toStdWString();
}

// The activator's class id in braces, as COM reads it.
std::wstring activatorClsid(const QString &guid)
{
    return wide(QStringLiteral("{%1}").arg(guid));
}

NotificationResult<> outcome(const win32::ToastResult &result)
{
    if (result.ok())
        return NotificationResult<>::ok();
    return NotificationResult<>::fail(engine::NotificationError{
        QStringLiteral("toasts: %1 failed (HRESULT 0x%2)")
            .arg(QString::fromLatin1(result.failedStep))
            .arg(quint32(result.code), 8, 16, QLatin1Char('0'))});
}

class WindowsToastNotifications final : public engine::NotificationFacility {
public:
    WindowsToastNotifications()
        : m_startedByToast(win32::ToastNotifier::startedByToast(
            host::platform::processArguments().value_or(std::vector<std::wstring>{})))
        , m_notifier(m_startedByToast)
    {
        m_launchWait.setSingleShot(true);
        if (m_startedByToast) {
            m_launchWait.start(launchPayloadWaitMs);
            QObject::connect(&m_launchWait, &QTimer::timeout, &m_context, [this] { m_launchSettled = true; });
        } else {
            m_launchSettled = true;
        }
        // Called on the thread COM calls the activator on: passed to the UI thread.
        m_notifier.addPayloadListener([this](const std::wstring &payload, bool launchedProgram) {
            std::optional<QString> text;
            if (!payload.empty())
                text = QString::fromStdWString(payload);
            QMetaObject::invokeMethod(
                &m_context, [this, text, launchedProgram] { received(text, launchedProgram); }, Qt::QueuedConnection);
        });
        // Started by a toast: the activator at once, not when the module first initialises
        // notifications (possibly only after signing in).
        if (m_startedByToast) {
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            const win32::ToastResult listening = m_notifier.listen(
                activatorClsid(QString::fromUtf16(toast_identity::toastActivatorGuid)));
            if (!listening.ok())
                qCWarning(lcNotifications).noquote() << outcome(listening).error().message;
        }
    }

    QCoro::Task<NotificationResult<>> initialize(engine::NotificationSettings settings, TapHandler onTap) override
    {
        m_onTap = std::move(onTap);
        // Opened before anyone listened: handed over now, in order.
        for (const std::optional<QString> &payload : std::exchange(m_waitingTaps, {}))
            m_onTap(payload);
        // Usually done by Qt already (S_FALSE, or another apartment, which serves as well).
        ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        const win32::ToastIdentity identity{wide(settings.appName), wide(settings.appUserModelId),
                                            activatorClsid(settings.toastActivatorGuid),
                                            wide(QDir::toNativeSeparators(settings.iconPath))};
        m_iconPath = QDir::toNativeSeparators(settings.iconPath).toStdString();
        const std::wstring program = wide(QDir::toNativeSeparators(QCoreApplication::applicationFilePath()));
        co_return outcome(m_notifier.initialize(identity, program));
    }

    QCoro::Task<NotificationResult<std::optional<engine::NotificationLaunchDetails>>> launchDetails() override
    {
        if (!m_launchSettled)
            co_await qCoro(&m_launchWait, &QTimer::timeout);
        co_return NotificationResult<std::optional<engine::NotificationLaunchDetails>>::ok(
            engine::NotificationLaunchDetails{m_startedByToast, m_launchPayload});
    }

    QCoro::Task<NotificationResult<>> show(int id, QString title, QString body, std::optional<QString> payload,
                                           engine::NotificationDetails details) override
    {
        host::platform::ToastContent content;
        content.title = title.toStdString();
        content.body = body.toStdString();
        if (payload)
            content.launch = payload->toStdString();
        content.shortDuration = details.toastShortDuration;
        if (details.toastAudio)
            content.audio = host::platform::ToastAudio{details.toastAudio->source.toStdString(),
                                                       details.toastAudio->silent, details.toastAudio->loop};
        content.iconPath = m_iconPath;
        co_return outcome(m_notifier.show(id, content));
    }

    QCoro::Task<NotificationResult<>> cancel(int id) override { co_return outcome(m_notifier.cancel(id)); }

    QCoro::Task<NotificationResult<>> cancelAll() override { co_return outcome(m_notifier.cancelAll()); }

private:
    void received(const std::optional<QString> &payload, bool launchedProgram)
    {
        if (launchedProgram) {
            m_launchPayload = payload;
            // Wakes whoever waits for the launch details at once.
            m_launchWait.start(0);
            return;
        }
        if (m_onTap)
            m_onTap(payload);
        else
            m_waitingTaps.push_back(payload);
    }

    const bool m_startedByToast;
    // Lives on the UI thread: the payloads are queued to it.
    QObject m_context;
    QTimer m_launchWait;
    bool m_launchSettled = false;
    std::optional<QString> m_launchPayload;
    std::string m_iconPath;
    TapHandler m_onTap;
    std::vector<std::optional<QString>> m_waitingTaps;
    // Last: destroyed first, so no payload reaches the members above once they are gone.
    win32::ToastNotifier m_notifier;
};

} // namespace

std::shared_ptr<engine::NotificationFacility> makeWindowsToastNotifications()
{
    return std::make_shared<WindowsToastNotifications>();
}

} // namespace kelmor

#endif // Q_OS_WIN
