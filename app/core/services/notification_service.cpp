/*
 * Wraps a platform notification facility so that callers need not care whether it is ready.
 * Showing a message and asking for the launch payload both pass through init(), which prepares the
 * toast icon and registers the tap handler before the facility is used. Taps then flow from the
 * facility through dispatchTap() to the listeners. Initialisation and the launch query are each
 * held as a shared task with an attempt number, so concurrent callers await one run and a late
 * waiter cannot discard a newer one.
 */
#include "core/services/notification_service.h"

#include "core/async/fire_and_forget.h"
#include "core/logging/log.h"
#include "core/storage/app_storage_paths.h"
#include "core/utils/private_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace kelmor {

namespace {

using engine::NotificationFacility;
using engine::NotificationLaunchDetails;

// Stands in where the platform has no notification facility (yet): it cannot initialise,
// so every caller hears why.
class UnavailableNotificationFacility final : public NotificationFacility {
public:
    // This answer lets cancelAll() succeed at once instead of failing in init().
    bool isAvailable() const override { return false; }
    QCoro::Task<NotificationResult<>> initialize(engine::NotificationSettings, TapHandler) override
    {
        co_return NotificationResult<>::fail(unavailable());
    }
    QCoro::Task<NotificationResult<std::optional<NotificationLaunchDetails>>> launchDetails() override
    {
        co_return NotificationResult<std::optional<NotificationLaunchDetails>>::fail(unavailable());
    }
    QCoro::Task<NotificationResult<>> show(int, QString, QString, std::optional<QString>,
                                           engine::NotificationDetails) override
    {
        co_return NotificationResult<>::fail(unavailable());
    }
    QCoro::Task<NotificationResult<>> cancel(int) override { co_return NotificationResult<>::fail(unavailable()); }
    QCoro::Task<NotificationResult<>> cancelAll() override { co_return NotificationResult<>::fail(unavailable()); }

private:
    static NotificationError unavailable()
    {
        return NotificationError{QStringLiteral("no notification facility on this platform")};
    }
};

// The error for a null facility pointer, as opposed to a facility that exists but is unavailable.
NotificationError noFacility()
{
    return NotificationError{QStringLiteral("no notification facility")};
}

// Reads from the Qt resources compiled into the program. A file that cannot be opened gives
// nothing, while an empty one gives an empty array, so the caller can tell the two apart.
std::optional<QByteArray> readModuleAsset(const QString &asset)
{
    QFile file(QStringLiteral(":/qt/qml/Kelmor/") + asset);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

NotificationService::NotificationService(Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(dependencies))
{
    // A reader given by the creator is kept; otherwise this fallback ensures that prepareIcon()
    // has a function to call.
    if (!m_deps.readAsset)
        m_deps.readAsset = readModuleAsset;
}

NotificationService::~NotificationService() = default;

QString NotificationService::messengerChannelId(bool sound, bool vibration)
{
    // Sound without vibration, for example, gives "messenger_channel_sn".
    return QString::fromUtf16(messenger_channel::idPrefix) + (sound ? u's' : u'n') + (vibration ? u'v' : u'n');
}

engine::NotificationDetails NotificationService::messageDetails(bool sound, bool vibration)
{
    engine::NotificationDetails details;
    engine::NotificationChannel channel;
    // Android does not let an application change the sound or vibration of a channel that already
    // exists, so each combination needs an id of its own.
    channel.id = messengerChannelId(sound, vibration);
    channel.name = QString::fromUtf16(messenger_channel::name);
    channel.description = QString::fromUtf16(messenger_channel::description);
    channel.highImportance = true;
    channel.highPriority = true;
    channel.playSound = sound;
    channel.enableVibration = vibration;
    details.channel = channel;
    details.toastShortDuration = true;
    // With sound on the toast carries no audio element, so the system's sound plays.
    if (!sound)
        details.toastAudio = engine::ToastAudio{QString::fromUtf16(messenger_channel::silentToastSource), true, false};
    return details;
}

// --- Initialisation ---------------------------------------------------------------------

QCoro::Task<NotificationResult<>> NotificationService::init()
{
    if (m_initialized)
        co_return NotificationResult<>::ok();
    if (!m_pending)
        m_pending = Pending{++m_attempts, async::SharedTask<NotificationResult<>>::start(initialize())};
    // Number and task are copied before the await, because another waiter may clear m_pending
    // before this one resumes. If attempt 1 fails and a new call has already begun attempt 2, a
    // late waiter of attempt 1 finds that the numbers differ and leaves attempt 2 in place.
    const std::uint64_t attempt = m_pending->attempt;
    const async::SharedTask<NotificationResult<>> running = m_pending->task;
    NotificationResult<> result = co_await running;
    // Whatever the outcome, this attempt is over; a failed one leaves the way free for
    // the next call.
    if (m_pending && m_pending->attempt == attempt)
        m_pending.reset();
    co_return result;
}

// The body of one attempt, started only by init(), which keeps a second from running beside it.
// m_initialized is set on success alone, so after a failure init() comes here again.
QCoro::Task<NotificationResult<>> NotificationService::initialize()
{
    if (!m_deps.facility)
        co_return NotificationResult<>::fail(noFacility());

    engine::NotificationSettings settings;
    settings.appName = QString::fromUtf16(toast_identity::appName);
    settings.appUserModelId = QString::fromUtf16(toast_identity::appUserModelId);
    settings.toastActivatorGuid = QString::fromUtf16(toast_identity::toastActivatorGuid);
    // This may be an empty path; initialisation goes on without the icon.
    settings.iconPath = prepareIcon();
    settings.defaultIcon = QString::fromUtf16(toast_identity::launcherIcon);

    // The facility may hold the handler longer than this service lives. The guarded pointer turns
    // a tap that arrives after destruction into nothing.
    QPointer<NotificationService> self(this);
    NotificationFacility::TapHandler onTap = [self](const Payload &payload) {
        if (self)
            self->dispatchTap(payload);
    };
    QCoro::Task<NotificationResult<>> initializing = m_deps.facility->initialize(std::move(settings), std::move(onTap));
    NotificationResult<> result = co_await std::move(initializing);
    if (result.isError()) {
        qCDebug(lcNotifications).noquote() << "initialisation failed:" << result.error().message;
        co_return result;
    }
    m_initialized = true;
    co_return result;
}

// Returns the path of an icon file on disk, writing it from the asset when it is absent, or an
// empty string when that is not possible.
QString NotificationService::prepareIcon() const
{
    // Any failure here only costs the icon.
    if (m_deps.supportDirectory.isEmpty() || !makePrivatePath(m_deps.supportDirectory)) {
        qCDebug(lcNotifications) << "no application support directory for the toast icon";
        return {};
    }
    const QString path = QDir(m_deps.supportDirectory).filePath(QString::fromUtf16(toast_identity::iconFileName));
    // A file already there is used as it stands and is not compared with the asset, so changed
    // asset bytes alone do not replace it.
    if (QFileInfo::exists(path))
        return path;
    const std::optional<QByteArray> bytes = m_deps.readAsset(QString::fromUtf16(toast_identity::iconAsset));
    if (!bytes) {
        qCDebug(lcNotifications) << "the toast icon asset is missing";
        return {};
    }
    // QSaveFile puts the bytes in place only on commit. A write that fails halfway therefore
    // leaves no partial icon that the existence test above would accept on the next run.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(*bytes) != bytes->size() || !file.commit()) {
        qCDebug(lcNotifications).noquote() << "the toast icon could not be written:" << file.errorString();
        return {};
    }
    return path;
}

// --- Taps and the launch payload ----------------------------------------------------------

std::function<void()> NotificationService::addPayloadListener(PayloadListener listener)
{
    const std::uint64_t id = m_nextListenerId++;
    m_listeners.emplace(id, std::move(listener));
    // The remover holds only a guarded pointer and the id, so it can outlive the service and then
    // does nothing. Ids are not reused, so a second call cannot remove someone else's listener.
    QPointer<NotificationService> self(this);
    return [self, id]() {
        if (self)
            self->m_listeners.erase(id);
    };
}

void NotificationService::dispatchTap(const Payload &payload)
{
    // The set as it was when the tap arrived.
    const std::map<std::uint64_t, PayloadListener> listeners = m_listeners;
    // Walking the copy keeps the iterators valid when a listener adds or removes listeners while
    // it runs.
    for (const auto &entry : listeners) {
        try {
            if (entry.second)
                entry.second(payload);
        } catch (...) {
            async::reportUnhandledFailure(QStringLiteral("notification payload listener"), std::current_exception());
        }
    }
}

QCoro::Task<NotificationResult<NotificationService::Payload>> NotificationService::getInitialPayload(PayloadFilter accept)
{
    using Out = NotificationResult<Payload>;
    // A null facility makes init() fail, so past this check m_deps.facility can be dereferenced.
    const NotificationResult<> initialised = co_await init();
    if (initialised.isError())
        co_return Out::fail(initialised.error());

    // Unlike m_pending, a successful query stays stored: later callers await the finished task and
    // get the same details without asking the facility again.
    if (!m_launchDetails)
        m_launchDetails = LaunchQuery{++m_attempts, async::SharedTask<NotificationResult<std::optional<NotificationLaunchDetails>>>::start(
                                                         m_deps.facility->launchDetails())};
    const std::uint64_t attempt = m_launchDetails->attempt;
    const auto query = m_launchDetails->task;
    const NotificationResult<std::optional<NotificationLaunchDetails>> details = co_await query;
    if (details.isError()) {
        // The next caller asks the facility again.
        if (m_launchDetails && m_launchDetails->attempt == attempt)
            m_launchDetails.reset();
        co_return Out::fail(details.error());
    }

    // The filter is consulted only when a notification really launched the process and its payload
    // is still untaken.
    if (m_launchPayloadTaken || !details.value() || !details.value()->launchedByNotification)
        co_return Out::ok(std::nullopt);
    const Payload payload = details.value()->payload;
    if (!accept || !accept(payload))
        co_return Out::ok(std::nullopt);
    // No await lies between the test of this flag and its setting. When several callers resume
    // from the shared query on one thread, the first whose filter accepts takes the payload and
    // the rest get nothing.
    m_launchPayloadTaken = true;
    co_return Out::ok(payload);
}

// --- Showing and cancelling -----------------------------------------------------------------

QCoro::Task<NotificationResult<>> NotificationService::showMessageNotification(int id, QString title, QString body,
                                                                                Payload payload, bool sound,
                                                                                bool vibration)
{
    if (!m_initialized) {
        const NotificationResult<> initialised = co_await init();
        if (initialised.isError())
            co_return initialised;
    }
    QCoro::Task<NotificationResult<>> showing =
        m_deps.facility->show(id, std::move(title), std::move(body), std::move(payload), messageDetails(sound, vibration));
    co_return co_await std::move(showing);
}

QCoro::Task<NotificationResult<>> NotificationService::cancelAll()
{
    // Without a facility nothing was ever shown: nothing to cancel is a success.
    if (!m_deps.facility || !m_deps.facility->isAvailable())
        co_return NotificationResult<>::ok();
    // An available facility is initialised even if this run has shown nothing, so the cancel
    // request still reaches it.
    if (!m_initialized) {
        const NotificationResult<> initialised = co_await init();
        if (initialised.isError())
            co_return initialised;
    }
    QCoro::Task<NotificationResult<>> cancelling = m_deps.facility->cancelAll();
    co_return co_await std::move(cancelling);
}

// --- Providers --------------------------------------------------------------------------

const state::Provider<engine::NotificationFacility> notificationFacilityProvider{
    QStringLiteral("notificationFacilityProvider"),
    [](state::ProviderContainer &) -> std::shared_ptr<engine::NotificationFacility> {
        return std::make_shared<UnavailableNotificationFacility>();
    },
};

const state::Provider<NotificationService> notificationServiceProvider{
    QStringLiteral("notificationServiceProvider"),
    [](state::ProviderContainer &c) {
        // The facility is read through its provider, so an override of that provider reaches the
        // service too. readAsset stays unset, which makes the constructor install the resource
        // reader.
        NotificationService::Dependencies deps;
        deps.facility = c.read(notificationFacilityProvider);
        deps.supportDirectory = appDirectoryRoots().support;
        return std::make_shared<NotificationService>(std::move(deps));
    },
};

} // namespace kelmor
