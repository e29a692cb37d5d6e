/*
 * Signs a teacher in, shows the demonstration or reopens the saved account, then pushes the
 * workspace and waits for it to close. Sign-in and reopening are static coroutines that hold the
 * screen through a QPointer, because it may be destroyed while they wait; they look at it again
 * after a wait before touching it. Such a run puts what it makes into a Held shared with the
 * screen, so either side can dispose it. m_busy, m_restoring and m_attempt keep overlapping runs
 * apart. attach() has to follow the push, since the reminder and first-frame handling need the
 * route.
 */
#include "teacher_app/presentation/workspace/teacher_entry_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/config/service_endpoints.h"
#include "core/navigation/routes.h"
#include "core/state/core_providers.h"
#include "teacher_app/data/teacher_demo_repository.h"
#include "teacher_app/data/teacher_live_repository.h"
#include "teacher_app/data/teacher_offline_repository.h"
#include "teacher_app/data/teacher_vault.h"
#include "teacher_app/presentation/kit/teacher_screen_request.h"
#include "teacher_app/presentation/workspace/teacher_workspace_controller.h"

#include <QQuickItem>

#include <algorithm>

namespace kelmor::teacher {

namespace {

// The workspace over `repository` for these profiles, pushed on the root navigator; the
// entry keeps the repository until the route has closed.
QCoro::Task<TeacherResult<std::shared_ptr<TeacherRepository>>>
connectAccount(OfflineTeacherRepository::Environment environment, std::unique_ptr<TeacherRepository> backend,
               std::vector<TeacherProfile> profiles, QString login)
{
    using R = TeacherResult<std::shared_ptr<TeacherRepository>>;
    // The backend is moved on here whatever the outcome, so after an error the caller has no
    // backend left to dispose.
    QCoro::Task<TeacherResult<OfflineTeacherRepository::Pointer>> connecting =
        OfflineTeacherRepository::connected(std::move(environment), std::move(backend), std::move(profiles), login);
    const TeacherResult<OfflineTeacherRepository::Pointer> connected = co_await std::move(connecting);
    if (connected.isError())
        co_return R::fail(connected.error());
    co_return R::ok(connected.value());
}

// Tells three outcomes apart: an error, success with nothing when the restored pointer is null,
// and success with the repository and its own profiles. The profile list may still be empty;
// runOffline checks that.
QCoro::Task<TeacherResult<std::optional<TeacherEntryController::Opened>>>
restoreAccount(OfflineTeacherRepository::Environment environment)
{
    using R = TeacherResult<std::optional<TeacherEntryController::Opened>>;
    QCoro::Task<TeacherResult<OfflineTeacherRepository::Pointer>> restoring =
        OfflineTeacherRepository::restore(std::move(environment));
    const TeacherResult<OfflineTeacherRepository::Pointer> restored = co_await std::move(restoring);
    if (restored.isError())
        co_return R::fail(restored.error());
    const OfflineTeacherRepository::Pointer repository = restored.value();
    if (!repository)
        co_return R::ok(std::nullopt);
    co_return R::ok(TeacherEntryController::Opened{repository, repository->profiles()});
}

// The words for a failure of the offline storage: a component of the program missing on
// this computer is said as such (nothing is damaged, reinstalling mends it).
QString vaultFailureText(const TeacherFailure &failure)
{
    return TeacherVault::isSealingMissing(failure) ? TeacherEntryController::kVaultComponentMissing
                                                   : TeacherEntryController::kVaultFailed;
}

} // namespace

// A repository this screen made: the backend until it is handed over, then the repository
// in use. Each is disposed once, by whoever gets there first (the run that made it, or
// the screen as it goes).
struct TeacherEntryController::Held {
    std::unique_ptr<TeacherRepository> backend;
    std::shared_ptr<TeacherRepository> repository;
    // The address of the object last disposed, kept instead of a flag because the Held may change
    // its object. If the screen goes during a demo login, the backend is disposed; the login then
    // moves that same object into `repository`, the addresses match and the second dispose() does
    // nothing. A different repository arriving later is still disposed.
    const TeacherRepository *disposed = nullptr;

    void dispose()
    {
        // Both pointers are empty while an account is being connected or restored, so a dispose()
        // at that time does nothing and the run has to call it again at its end.
        TeacherRepository *current = repository ? repository.get() : backend.get();
        if (!current || current == disposed)
            return;
        disposed = current;
        current->dispose();
    }
};

// The functions keep the container by reference or pointer, so it must outlive the returned
// Backends and its copies. The scheduler and the endpoints are read once here and held by value; a
// later change of the providers does not reach them.
TeacherEntryController::Backends TeacherEntryController::Backends::of(state::ProviderContainer &container)
{
    const std::shared_ptr<Scheduler> scheduler = container.read(schedulerProvider);
    const ServiceEndpoints endpoints = *container.read(serviceEndpointsProvider);
    const OfflineTeacherRepository::Environment environment{&container, {scheduler, endpoints}};
    Backends backends;
    backends.create = [scheduler, endpoints](bool demo) -> std::unique_ptr<TeacherRepository> {
        if (demo)
            return std::make_unique<DemoTeacherRepository>(DemoTeacherRepository::Dependencies{scheduler, endpoints});
        return std::make_unique<LiveTeacherRepository>(LiveTeacherRepository::Dependencies{scheduler, endpoints});
    };
    backends.connect = [environment](std::unique_ptr<TeacherRepository> backend, std::vector<TeacherProfile> profiles,
                                     QString login) {
        return connectAccount(environment, std::move(backend), std::move(profiles), std::move(login));
    };
    backends.restore = [environment]() { return restoreAccount(environment); };
    backends.startAfresh = [&container](QString login) {
        return TeacherVault::startAfresh(container, TeacherVault::accountKey(login));
    };
    backends.removedForLostKey = [&container]() { return TeacherVault::takeRemovedForLostKey(container); };
    backends.openWorkspace = [&container](std::shared_ptr<TeacherRepository> repository, QList<TeacherProfile> profiles) {
        return TeacherWorkspaceController::open(container, std::move(repository), std::move(profiles));
    };
    return backends;
}

// m_route and m_routing stay empty until attach(); until then isCurrent() is false.
TeacherEntryController::TeacherEntryController(state::ProviderContainer &container, Backends backends,
                                               QObject *parent)
    : QObject(parent)
    , m_container(container)
    , m_backends(std::move(backends))
    , m_navigator(container.read(navigatorProvider))
    , m_appearance(container.read(teacherAppearanceProvider))
{
}

// Runs still waiting share the Held objects, so these survive the list. What is disposed here is
// remembered there, and the run's own dispose() later skips it.
TeacherEntryController::~TeacherEntryController()
{
    if (m_registration)
        m_registration->dispose();
    for (const std::shared_ptr<Held> &held : m_held)
        held->dispose();
}

std::optional<Navigator::Route> TeacherEntryController::open(state::ProviderContainer &container)
{
    return open(container, Backends::of(container));
}

std::optional<Navigator::Route> TeacherEntryController::open(state::ProviderContainer &container, Backends backends)
{
    auto *controller = new TeacherEntryController(container, std::move(backends));
    // The push can run other code, so attach() is called only when a route came back and the
    // controller still exists.
    const QPointer<TeacherEntryController> alive(controller);
    std::optional<Navigator::Route> route = container.read(navigatorProvider)->push(
        routes::teacherEntry, {{QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller)}}, controller);
    if (route && alive)
        controller->attach(route->id);
    return route;
}

// The route is stored first because the handlers connected below dereference m_route without
// checking it.
void TeacherEntryController::attach(Navigator::RouteId route)
{
    m_route = route;
    m_routing = m_container.read(teacherNotificationNavigationProvider);
    m_registration = m_routing->registerRoute(TeacherNotificationNavigation::routeActivity(m_navigator, route));
    connect(m_routing.get(), &TeacherNotificationNavigation::changed, this, &TeacherEntryController::resumeNotification);
    // The registration goes with the route, not later with this object: a reminder whose
    // entry was closed is dropped before the host looks again.
    connect(m_navigator.get(), &Navigator::changed, this, [this] {
        // The navigator may change again after the route has closed, and the destructor disposes
        // the registration too, so this call can be repeated.
        if (m_registration && !m_navigator->isActive(*m_route))
            m_registration->dispose();
    });
    async::afterFirstFrameOnce(m_navigator->page(route), this, m_started, [this]() {
        // The route may have closed before the first frame; the saved account is then not opened.
        if (m_navigator->isActive(*m_route))
            offline(true);
    });
}

bool TeacherEntryController::isCurrent() const
{
    return m_route && m_navigator->isCurrent(*m_route);
}

void TeacherEntryController::resumeNotification()
{
    // Several change signals before the next frame end in one reopening: with three in a row, the
    // first sets the flag and the other two return here.
    if (m_resumeScheduled || !isCurrent() || !m_routing->hasPendingRequest())
        return;
    m_resumeScheduled = true;
    QQuickItem *page = m_navigator->page(*m_route);
    async::afterNextFrame(page ? page->window() : nullptr, this, [this]() {
        m_resumeScheduled = false;
        // Asked again because the screen may have been covered, or the request taken, while the
        // frame was awaited. The flag is reset before this, so a later signal can schedule a new
        // attempt.
        if (isCurrent() && m_routing->hasPendingRequest())
            offline(true);
    });
}

void TeacherEntryController::setLogin(const QString &login)
{
    if (login == m_login)
        return;
    m_login = login;
    Q_EMIT changed();
}

void TeacherEntryController::setPassword(const QString &password)
{
    if (password == m_password)
        return;
    m_password = password;
    Q_EMIT changed();
}

void TeacherEntryController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    Q_EMIT changed();
}

void TeacherEntryController::setError(const QString &text)
{
    m_errorText = text;
    Q_EMIT changed();
}

void TeacherEntryController::enter(bool demo)
{
    async::fireAndForget(enterNow(demo), QStringLiteral("teacher sign-in"));
}

void TeacherEntryController::offline(bool automatic)
{
    async::fireAndForget(offlineNow(automatic), QStringLiteral("teacher saved account"));
}

QCoro::Task<> TeacherEntryController::enterNow(bool demo)
{
    return runEnter(QPointer<TeacherEntryController>(this), demo);
}

// When a run is already busy or restoring, runOffline returns at once; the request is dropped, not
// queued.
QCoro::Task<> TeacherEntryController::offlineNow(bool automatic)
{
    return runOffline(QPointer<TeacherEntryController>(this), automatic);
}

void TeacherEntryController::startAfresh()
{
    async::fireAndForget(startAfreshNow(), QStringLiteral("teacher offline data afresh"));
}

QCoro::Task<> TeacherEntryController::startAfreshNow()
{
    return runStartAfresh(QPointer<TeacherEntryController>(this));
}

bool TeacherEntryController::showLostKeyNotice()
{
    // The count covers removals since the last call, so asking uses it up. A caller that gets true
    // must not set another error afterwards, or the notice would be lost. The function itself may
    // be unset.
    if (!m_backends.removedForLostKey || m_backends.removedForLostKey() == 0)
        return false;
    setError(kLostKey);
    return true;
}

// The caller checks `self` beforehand; it is not used after the wait. `opened` lives in the
// coroutine, which keeps the repository alive until the route finishes. When no route is made this
// returns at once and the caller disposes the repository.
QCoro::Task<> TeacherEntryController::showWorkspace(QPointer<TeacherEntryController> self, Opened opened)
{
    const std::optional<Navigator::Route> route =
        self->m_backends.openWorkspace(opened.repository,
                                       QList<TeacherProfile>(opened.profiles.begin(), opened.profiles.end()));
    if (!route)
        co_return;
    const async::Deferred<QVariant> finished = route->finished;
    co_await finished;
}

QCoro::Task<> TeacherEntryController::runEnter(QPointer<TeacherEntryController> self, bool demo)
{
    // Marks a silent restore still under way as outdated, so its result will not open a second
    // workspace over this sign-in.
    ++self->m_attempt;
    // Only the login is trimmed: " anna " is sent as "anna", while a password keeps its spaces and
    // one made of spaces counts as filled in.
    const QString login = self->m_login.trimmed();
    const QString password = self->m_password;
    if (!demo && (login.isEmpty() || password.isEmpty())) {
        self->setError(kEmptyFields);
        co_return;
    }
    // The fields are written directly so that one signal announces all three changes.
    self->m_errorText.clear();
    self->m_damagedLogin.clear();
    self->m_busy = true;
    Q_EMIT self->changed();

    // A copy in the coroutine, so the functions stay valid if the screen is destroyed during a
    // wait.
    const Backends backends = self->m_backends;
    const auto held = std::make_shared<Held>();
    held->backend = backends.create(demo);
    // Listed before the login starts, so that a closing screen can dispose the backend while the
    // login is waiting.
    self->m_held.push_back(held);

    std::optional<QString> failure;
    QCoro::Task<TeacherResult<std::vector<TeacherProfile>>> signingIn = held->backend->login(login, password);
    const TeacherResult<std::vector<TeacherProfile>> profiles = co_await std::move(signingIn);
    if (profiles.isError()) {
        failure = teacherFailureText(profiles.error(), kSignInFailed);
    } else if (demo) {
        held->repository = std::shared_ptr<TeacherRepository>(std::move(held->backend));
    } else if (self) {
        // The account's vault is opened only for a screen still there to show it.
        QCoro::Task<TeacherResult<std::shared_ptr<TeacherRepository>>> connecting =
            backends.connect(std::move(held->backend), profiles.value(), login);
        const TeacherResult<std::shared_ptr<TeacherRepository>> connected = co_await std::move(connecting);
        // A keychain that refuses, or a sealed entry that fails its check, is the offline
        // storage's fault, not the connection's: the screen says so. A damaged file would
        // lock the login out for good: the way on keeps it aside and starts afresh.
        if (connected.isError()) {
            failure = connected.error().isSecureStore() ? vaultFailureText(connected.error())
                                                        : teacherFailureText(connected.error(), kSignInFailed);
            // No signal is needed here: the error text set below, whether the notice or the
            // failure, announces this change too.
            if (self && TeacherVault::isDamage(connected.error()))
                self->m_damagedLogin = login;
        } else {
            held->repository = connected.value();
        }
    }

    if (self && held->repository && !failure) {
        // Cleared before the workspace opens, so the field is empty when the teacher comes back to
        // this screen.
        self->m_password.clear();
        self->showLostKeyNotice();
        Q_EMIT self->changed();
        QCoro::Task<> showing = showWorkspace(self, Opened{held->repository, profiles.value()});
        // Lasts as long as the workspace is open. m_busy stays true meanwhile, which makes
        // runOffline return at once.
        co_await std::move(showing);
    } else if (self && failure) {
        if (!self->showLostKeyNotice())
            self->setError(*failure);
    }
    // Runs even when the screen is gone. If it closed during the connecting, its destructor found
    // this Held empty, and the repository that arrived afterwards is disposed only here.
    held->dispose();
    if (self) {
        std::erase(self->m_held, held);
        self->setBusy(false);
    }
}

QCoro::Task<> TeacherEntryController::runOffline(QPointer<TeacherEntryController> self, bool automatic)
{
    // m_restoring is separate from m_busy because a silent restore does not show as busy, yet a
    // second restore must not start beside it.
    if (self->m_busy || self->m_restoring)
        co_return;
    self->m_restoring = true;
    const qint64 attempt = self->m_attempt;
    bool setBusyHere = false;
    if (!automatic) {
        self->m_errorText.clear();
        self->m_busy = setBusyHere = true;
        Q_EMIT self->changed();
    }
    const Backends backends = self->m_backends;
    const auto held = std::make_shared<Held>();
    self->m_held.push_back(held);

    QCoro::Task<TeacherResult<std::optional<Opened>>> restoring = backends.restore();
    const TeacherResult<std::optional<Opened>> restored = co_await std::move(restoring);
    // Taken over before the attempt is compared, so that a result nobody wants any more is still
    // disposed below.
    if (restored.isOk() && restored.value())
        held->repository = restored.value()->repository;

    // A sign-in started during the wait wins. If the restore began at attempt 0 and enter() raised
    // it to 1, the restored account is not shown and no text appears.
    if (self && self->m_attempt == attempt) {
        // Said even by the silent restore: the lost key is why nothing is there any more.
        const bool lostKey = self->showLostKeyNotice();
        if (restored.isError()) {
            if (!automatic && !lostKey)
                self->setError(vaultFailureText(restored.error()));
        } else if (!restored.value() || !held->repository || restored.value()->profiles.empty()) {
            // A stored account without a staff profile cannot open a workspace.
            if (!automatic && !lostKey)
                self->setError(kNothingSaved);
        } else {
            setBusyHere = true;
            self->setBusy(true);
            QCoro::Task<> showing = showWorkspace(self, *restored.value());
            co_await std::move(showing);
        }
    }
    held->dispose();
    if (self) {
        self->m_restoring = false;
        std::erase(self->m_held, held);
        // Busy is cleared only by the run that set it. A silent restore that ends while a sign-in
        // is waiting would otherwise show the screen as idle too early.
        if (setBusyHere)
            self->setBusy(false);
    }
}

QCoro::Task<> TeacherEntryController::runStartAfresh(QPointer<TeacherEntryController> self)
{
    if (self->m_busy || self->m_damagedLogin.isEmpty() || !self->m_backends.startAfresh)
        co_return;
    // Copied because the wait may outlive the screen and its member.
    const QString login = self->m_damagedLogin;
    self->m_errorText.clear();
    self->m_busy = true;
    Q_EMIT self->changed();
    QCoro::Task<TeacherResult<QStringList>> moving = self->m_backends.startAfresh(login);
    const TeacherResult<QStringList> moved = co_await std::move(moving);
    if (!self)
        co_return;
    self->m_busy = false;
    if (moved.isError()) {
        // m_damagedLogin is kept on failure, so starting afresh can be tried again.
        self->setError(vaultFailureText(moved.error()));
        co_return;
    }
    self->m_damagedLogin.clear();
    Q_EMIT self->changed();
    // The account's vault opens empty now: the sign-in goes on as typed.
    QCoro::Task<> entering = runEnter(self, false);
    // runEnter reads the login and password fields anew. The password is still there because only
    // a successful sign-in clears it.
    co_await std::move(entering);
}

} // namespace kelmor::teacher
