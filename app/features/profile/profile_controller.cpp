/*
 * Shows the stored profile of the current owner and keeps it current from the network.
 * followSource() watches the owner's rows in the open store, and each delivery passes through
 * showProfile(), which works out the avatar, announces the change and may ask for the study
 * extras. triggerSync() only has the repository fetch and save; its own output is the syncing
 * flag, messages and the login prompt. The coroutines check after each wait that the controller
 * still exists, and those that load an owner's data also check that the owner's ticket still
 * holds.
 */
#include "features/profile/profile_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/auth/refresh_outcome.h"
#include "core/config/diagnostics_config.h"
#include "core/navigation/navigator.h"
#include "core/navigation/portal_opener.h"
#include "core/navigation/routes.h"
#include "core/network/ardenta_api_client.h"
#include "core/network/server_reachability.h"
#include "core/network/trusted_uri_policy.h"
#include "core/state/core_providers.h"
#include "core/storage/app_database_provider.h"
#include "core/time/scheduler.h"
#include "core/utils/network_messages.h"
#include "core/widgets/snack_bars.h"
#include "features/profile/photo_troubleshooter_controller.h"
#include "features/profile/profile_presentation.h"
#include "features/profile/profile_repository.h"
#include "features/profile/student_photo_provider.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <chrono>
#include <stdexcept>

namespace kelmor {

namespace pp = profile_presentation;

namespace {

// How long the session message shows before the login screen opens.
constexpr std::chrono::seconds kLoginDelay{2};

} // namespace

ProfileController::ProfileController(state::ProviderContainer &container, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_database(container.read(appDatabaseProvider))
    , m_owner(container.read(sessionScopeProvider), [this]() { forgetOwner(); }, [this]() { followSource(); })
{
    // The store can open or fail after this object is built, so each state change looks again for
    // something to watch.
    connect(m_database.get(), &AppDatabase::stateChanged, this, [this]() {
        Q_EMIT storeChanged();
        followSource();
    });
    // Picks up a store and owner that are already there, since the signal reports only later
    // changes.
    followSource();
}

ProfileController::~ProfileController() = default;

bool ProfileController::storeLoading() const { return m_database->isLoading(); }

QString ProfileController::storeError() const
{
    if (!m_database->hasFailed())
        return {};
    return QStringLiteral("Ошибка БД: ") + m_database->errorText();
}

QString ProfileController::fullName() const { return m_profile ? pp::fullName(*m_profile) : QString(); }

QStringList ProfileController::chips() const { return m_profile ? pp::chips(*m_profile) : QStringList(); }

QString ProfileController::avatarKind() const { return m_avatarKind; }

QVariantList ProfileController::studyRows() const
{
    QVariantList rows;
    // Extras alone make no rows: they are shown only together with a stored record.
    if (!m_profile)
        return rows;
    for (const pp::InfoRow &row : pp::studyRows(*m_profile, m_extras))
        rows.append(QVariantMap{{QStringLiteral("label"), row.label}, {QStringLiteral("value"), row.value}});
    return rows;
}

bool ProfileController::troubleshooterAllowed() const
{
    return m_container && m_container->read(diagnosticsGateProvider)->canOpen(DiagnosticRoute::photoTroubleshooter);
}

bool ProfileController::rawJsonAllowed() const
{
    return m_container && m_container->read(diagnosticsGateProvider)->canOpen(DiagnosticRoute::rawStudentJson);
}

void ProfileController::followSource()
{
    const std::shared_ptr<storage::ObjectStore> current = m_database->store();
    const std::optional<OwnerId> student = m_owner.owner();
    // Several signals lead here, so an unchanged pair of store and owner keeps its running watch
    // and the card does not flicker through empty.
    if (current == m_watchedStore && m_watchedOwner == student)
        return;
    // The old watch ends before anything else changes, so rows of the previous owner cannot arrive
    // on the new card.
    m_watch.cancel();
    // The new pair is recorded before showProfile() emits its signals; a nested call would find it
    // current and return.
    m_watchedStore = current;
    m_watchedOwner = student;
    // Empties the card at once. It stays empty until the new watch delivers a row, or for good
    // while store or owner is missing.
    showProfile(std::nullopt);
    if (current && student) {
        m_watch = current->collection<UserProfile>().query().ownerStudentIdEqualTo(*student).watch(
            this, [this](const QList<UserProfile> &rows) {
                showProfile(rows.isEmpty() ? std::nullopt : std::optional<UserProfile>(rows.first()));
            });
    }
}

// The owner has gone: nothing of theirs stays, the extras are asked again for the next card.
void ProfileController::forgetOwner()
{
    // Cleared before followSource(), whose signals make the page read the study rows again; the
    // old extras must be gone by then.
    m_extras.reset();
    m_extrasAskedFor.reset();
    followSource();
}

void ProfileController::showProfile(std::optional<UserProfile> profile)
{
    m_profile = std::move(profile);
    // The placeholder is the starting point, and it remains when there is no profile or the source
    // is neither a picture nor an address.
    m_avatarKind = QStringLiteral("placeholder");
    m_avatarSource.clear();
    if (m_profile && m_container) {
        const pp::AvatarSource source =
            pp::avatarSource(m_profile->photoUrl, *m_container->read(trustedUriPolicyProvider));
        if (source.kind == pp::AvatarSource::Kind::picture) {
            m_avatarKind = QStringLiteral("picture");
            m_avatarSource = StudentPhotoImageProvider::pictureSource(
                m_container->read(studentPhotoBookProvider)->put(source.image));
        } else if (source.kind == pp::AvatarSource::Kind::address) {
            m_avatarKind = QStringLiteral("address");
            m_avatarSource = StudentPhotoImageProvider::addressSource(source.address);
        }
    }
    // Emitted once record and avatar fields agree. The study rows need their own signal because
    // they are built from the record as well as from the extras.
    Q_EMIT profileChanged();
    Q_EMIT studyRowsChanged();
    loadExtrasOncePerCard();
}

// The cabinet signs in with the stored record-book number, so the extras wait for a card
// that has one, and are asked again only when the card names another.
void ProfileController::loadExtrasOncePerCard()
{
    // Called both from start() and on each delivered record, so it does not matter which comes
    // first: a card that arrives before the start is turned away here and picked up when start()
    // calls again.
    if (!m_started || !m_profile || m_profile->studentNumber.value().isEmpty())
        return;
    if (m_extrasAskedFor == m_profile->studentNumber.value())
        return;
    // Noted before the request goes out, so the same card delivered again during the load does not
    // ask twice. It also stays after a failure: a card numbered "123" is asked for once, and only
    // another number or a forgotten owner leads to a new request.
    m_extrasAskedFor = m_profile->studentNumber.value();
    async::fireAndForget(loadExtras(), QStringLiteral("ProfileController.extras"));
}

void ProfileController::start(QQuickItem *page)
{
    if (m_started)
        return;
    // Without a window there is no frame to wait for, so the call is repeated when the page enters
    // one; m_started stops repeats after that.
    if (page && !page->window()) {
        connect(page, &QQuickItem::windowChanged, this, [this, page](QQuickWindow *window) {
            if (window && !m_started)
                start(page);
        });
        return;
    }
    // Must be set before the next call, which returns at once while it is false. The extras are
    // requested right away; only the refresh waits for the frame.
    m_started = true;
    loadExtrasOncePerCard();
    async::afterNextFrame(page ? page->window() : nullptr, this, [this]() {
        async::fireAndForget(triggerSync(), QStringLiteral("ProfileController.refresh"));
    });
}

void ProfileController::retryPhoto()
{
    if (m_syncing)
        return;
    async::fireAndForget(triggerSync(true), QStringLiteral("ProfileController.photo"));
}

void ProfileController::openPortal()
{
    if (!m_container)
        return;
    const std::shared_ptr<PortalOpener> portal = m_container->read(portalOpenerProvider);
    // The opener is a replaceable callable and may be unset, in which case the tap does nothing.
    if (portal->open)
        portal->open(*m_container);
}

void ProfileController::openTroubleshooter()
{
    // Only a photo loaded from an address can be probed; a picture decoded from the record itself
    // has none. The photoUrl check also guards the dereference below.
    if (!m_container || m_avatarKind != u"address" || !m_profile || !m_profile->photoUrl || !troubleshooterAllowed())
        return;
    PhotoTroubleshooterController::open(*m_container, pp::lastPathSegment(*m_profile->photoUrl));
}

void ProfileController::requestRawJson()
{
    if (rawJsonAllowed())
        async::fireAndForget(fetchRawJson(), QStringLiteral("ProfileController.rawJson"));
}

QCoro::Task<> ProfileController::fetchRawJson()
{
    const QPointer<ProfileController> self(this);
    // Taken before the request and compared after it, so an answer that arrives once the owner has
    // changed is not shown. The path uses the ticket's owner too, which ties request and check to
    // the same student.
    const std::optional<SessionSnapshot> ticket = m_owner.ticket();
    if (!ticket)
        co_return;
    const std::shared_ptr<ArdentaApiClient> client = m_container->read(ardentaApiClientProvider);
    QCoro::Task<ApiResult> asking =
        client->get(QStringLiteral("/api/Student/GetInfo/") + ticket->owner().toString());
    const ApiResult answer = co_await std::move(asking);
    // A failed request emits nothing, so the dialog's signal comes only with a real body.
    if (self && self->m_owner.holds(ticket) && answer.isOk())
        Q_EMIT self->rawJsonReady(answer.value().bodyText());
}

void ProfileController::setSyncing(bool on)
{
    if (m_syncing == on)
        return;
    m_syncing = on;
    Q_EMIT syncingChanged();
}

QCoro::Task<> ProfileController::loadExtras()
{
    const QPointer<ProfileController> self(this);
    const std::optional<SessionSnapshot> ticket = m_owner.ticket();
    std::optional<DmrStudentInfo> extras;
    // load() reports trouble in two ways, by a failed result and by throwing, for instance when
    // the session ends. Both leave the local extras empty, and the member then keeps its earlier
    // value.
    try {
        if (!m_container)
            co_return;
        const std::shared_ptr<DmrStudentInfoRepository> repository = m_container->read(dmrStudentInfoRepositoryProvider);
        QCoro::Task<DmrResult<DmrStudentInfo>> loading = repository->load();
        const DmrResult<DmrStudentInfo> loaded = co_await std::move(loading);
        if (loaded.isOk())
            extras = loaded.value();
    } catch (const std::exception &) {
        // The extras only add rows: without them the card shows the stored ones.
    }
    // An answer for an owner who has gone is dropped.
    if (!self || !extras || !self->m_owner.holds(ticket))
        co_return;
    self->m_extras = std::move(extras);
    Q_EMIT self->studyRowsChanged();
}

QCoro::Task<> ProfileController::triggerSync(bool retryMissingPhoto)
{
    // The flag is set before the first wait, so of two calls in quick succession the second ends
    // here.
    if (m_syncing)
        co_return;
    const QPointer<ProfileController> self(this);
    setSyncing(true);
    // Stays empty when the fetch threw, which separates three outcomes below: an exception, a
    // returned error and success.
    std::optional<Result<Unit, AppError>> result;
    std::shared_ptr<ProfileRepository> repository;
    QString thrown;
    try {
        if (!m_container)
            throw std::runtime_error("the application's providers are gone");
        repository = m_container->read(profileRepositoryProvider);
        QCoro::Task<Result<Unit, AppError>> fetching = repository->fetchAndSaveProfile(retryMissingPhoto);
        result = co_await std::move(fetching);
    } catch (const std::exception &error) {
        // Only the text is kept here, so that a thrown error passes the same existence check and
        // flag reset as a returned one.
        thrown = QString::fromUtf8(error.what());
    }
    if (!self || !self->m_container)
        co_return;
    // Cleared before the login steps, not after them: the repeated triggerSync() at the end would
    // otherwise stop at its own m_syncing check.
    self->setSyncing(false);
    state::ProviderContainer &container = *self->m_container;
    if (!result) {
        const std::shared_ptr<UiUtils> ui = container.read(uiUtilsProvider);
        ui->showOfflineIndicator(ui->offlineMessage(thrown));
        co_return;
    }
    if (result->isOk()) {
        container.read(serverReachabilityProvider)->reportSuccess();
        // A missing photo is reported only when the student asked for it; an ordinary refresh
        // stays quiet about it.
        if (retryMissingPhoto) {
            if (const std::optional<QString> message = repository->photoFailureMessage())
                container.read(snackBarsProvider)->show(*message);
        }
        co_return;
    }
    const AppError &error = result->error();
    // Only a session error that has a message leads on to the login screen. All other errors,
    // including a session error with an empty message, show the offline indicator and end here.
    if (!error.is<AppError::Auth>() || error.message().isEmpty()) {
        const std::shared_ptr<UiUtils> ui = container.read(uiUtilsProvider);
        ui->showOfflineIndicator(ui->offlineMessage(error.toString()));
        co_return;
    }
    container.read(snackBarsProvider)->show(QStringLiteral("Ошибка сессии: ") + error.message());
    QCoro::Task<> waiting = container.read(schedulerProvider)->sleep(kLoginDelay);
    co_await std::move(waiting);
    // Page and container may both have gone during the delay, so they are checked again before the
    // login screen is opened.
    if (!self || !self->m_container)
        co_return;
    const std::shared_ptr<LoginPrompt> prompt = self->m_container->read(loginPromptProvider);
    QCoro::Task<bool> signingIn = prompt->show();
    const bool signedIn = co_await std::move(signingIn);
    // A dismissed login ends the chain, so each further round needs a completed sign-in.
    if (!self || !signedIn)
        co_return;
    // Runs with the default argument: after signing in, the missing photo is not requested again
    // even if this refresh began as a photo retry.
    QCoro::Task<> again = self->triggerSync();
    co_await std::move(again);
}

} // namespace kelmor
