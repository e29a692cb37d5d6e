#include "shell/main_navigation_controller.h"

#include "core/async/after_next_frame.h"
#include "core/async/fire_and_forget.h"
#include "core/auth/auth_manager_notifier.h"
#include "core/auth/session_scope.h"
#include "core/config/preferences.h"
#include "features/timetable/next_lesson_label.h"
#include "core/desktop/tray_menu.h"
#include "core/lifecycle/pending_saves.h"
#include "core/logging/log.h"
#include "shell/nav_shell_controller.h"
#include "core/navigation/navigator.h"
#include "core/navigation/routes.h"
#include "core/network/ardenta_api_client.h"
#include "core/services/notification_service.h"
#include "features/elearning/messenger/chat_controller.h"
#include "features/elearning/messenger/messenger_dashboard_controller.h"
#include "features/elearning/messenger/messenger_polling_service.h"
#include "features/elearning/portal/elearning_dashboard_controller.h"
#include "features/offline_courses/course_chest_sync.h"
#include "features/offline_courses/interrupted_save_cleanup.h"
#include "features/timetable/next_class_notification_service.h"
#include "core/state/core_providers.h"
#include "core/state/notification_payload.h"
#include "core/storage/app_database_provider.h"
#include "core/sync/sync_manager.h"
#include "features/auth/login_controller.h"
#include "features/auth/native_login_screen.h"
#include "features/settings/settings_notifier.h"
#include "features/settings/settings_repository.h"
#include "teacher_app/domain/teacher_notification_target.h"
#include "teacher_app/presentation/workspace/teacher_notification_navigation.h"

#include <kelmor/engine/tray_service.h>
#include <kelmor/engine/window_service.h>

#include <QQuickWindow>

#include <utility>

namespace kelmor {

namespace {

// A failed restore whose text names one of these is a network failure: the user may
// retry instead of typing the password again.
bool isNetworkFailureText(const QString &text)
{
    for (const char16_t *word : {u"подключиться", u"не ответил", u"VPN", u"соединения"}) {
        if (text.contains(QString::fromUtf16(word), Qt::CaseSensitive))
            return true;
    }
    return false;
}

bool isTeacherPayload(const std::optional<QString> &payload)
{
    return TeacherNotificationTarget::parse(payload).has_value();
}

QCoro::Task<bool> restoreQuietly(std::shared_ptr<AuthManagerNotifier> auth)
{
    try {
        QCoro::Task<bool> restoring = auth->restoreSession();
        co_return co_await std::move(restoring);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("restoring the session"));
        co_return false;
    }
}

} // namespace

MainNavigationController::MainNavigationController(state::ProviderContainer &container, QQuickWindow *window,
                                                   Desktop desktop, QObject *parent)
    : QObject(parent)
    , m_container(&container)
    , m_window(window)
    , m_desktop(std::move(desktop))
{
}

MainNavigationController::~MainNavigationController()
{
    removeDesktopHandlers();
    if (m_removeNotificationListener)
        m_removeNotificationListener();
}

void MainNavigationController::start()
{
    if (m_started || !m_container)
        return;
    m_started = true;
    state::ProviderContainer &container = *m_container;

    installDesktopHandlers();
    afterNextFrame([this]() { async::fireAndForget(checkAuth(), QStringLiteral("sign-in check")); });

    const std::shared_ptr<NotificationPayloadHolder> holder = container.read(notificationPayloadProvider);
    connect(holder.get(), &NotificationPayloadHolder::changed, this,
            [this](const std::optional<QString> &payload) { handlePayload(payload); });
    handlePayload(holder->value());

    m_teacherNavigation = container.read(teacherNotificationNavigationProvider);
    connect(m_teacherNavigation.get(), &TeacherNotificationNavigation::changed, this,
            &MainNavigationController::teacherRouteChanged);

    connect(container.read(authManagerNotifierProvider).get(), &AuthManagerNotifier::published, this,
            &MainNavigationController::onAuthPublished);
    m_chestSync = new CourseChestSync(container, this);
    new InterruptedSaveCleanup(container, this);
    const std::shared_ptr<SettingsNotifier> settings = container.read(settingsProvider);
    connect(settings.get(), &SettingsNotifier::published, this,
            [this](const SettingsState &previous, const SettingsState &current) {
                onSettingsPublished(&previous, current);
            });
    onSettingsPublished(nullptr, settings->state());

    // A store found damaged while open: the root view's home page becomes the database
    // error page, so nothing may stay above it. Its fresh store is filled again by the
    // session that is still signed in.
    if (container.exists(appDatabaseProvider)) {
        const std::shared_ptr<AppDatabase> database = container.read(appDatabaseProvider);
        connect(database.get(), &AppDatabase::openStoreDamaged, this, [this]() {
            if (m_container)
                m_container->read(navigatorProvider)->popToFirst();
        });
        connect(database.get(), &AppDatabase::storeReplaced, this, [this]() {
            if (m_container && m_container->read(authManagerNotifierProvider)->state().hasSession())
                startSessionWork();
        });
    }
}

// The sign-in decision -------------------------------------------------------------

void MainNavigationController::openStartLogin()
{
    if (!m_container || m_startLoginAsked || !m_container->exists(appDatabaseProvider))
        return;
    const std::shared_ptr<AppDatabase> database = m_container->read(appDatabaseProvider);
    if (database->isLoading()) {
        auto connection = std::make_shared<QMetaObject::Connection>();
        *connection = connect(database.get(), &AppDatabase::stateChanged, this, [this, connection]() {
            if (m_container && m_container->read(appDatabaseProvider)->isLoading())
                return;
            disconnect(*connection);
            openStartLogin();
        });
        return;
    }
    m_startLoginAsked = true;
    if (database->hasFailed())
        return;
    if (database->isNewStore()) {
        showStartLogin();
        return;
    }
    // A store an earlier start left: the login is decided as soon as it is known that the
    // keychain holds nothing to sign in with (nobody stayed signed in): from the note the
    // client keeps of it, or else from the keychain itself. Anything else is for the main
    // screen's decision, which may restore a session.
    if (const std::shared_ptr<ArdentaApiClient> client = m_container->read(ardentaApiClientProvider);
        client->keychainInUse() == false) {
        if (!client->hasSession())
            showStartLogin();
        return;
    }
    auto precheck = [](QPointer<MainNavigationController> self) -> QCoro::Task<> {
        const std::shared_ptr<ArdentaApiClient> client = self->m_container->read(ardentaApiClientProvider);
        QCoro::Task<bool> reading = client->hasStoredAuthState();
        const bool stored = co_await std::move(reading);
        if (self && self->m_container && !stored && !client->hasSession())
            self->showStartLogin();
    };
    async::fireAndForget(precheck(this), QStringLiteral("sign-in precheck"));
}

void MainNavigationController::showStartLogin()
{
    // The main screen may have decided already (its pages came first), or the teacher side
    // has the window.
    if (!m_container || !m_checkingAuth || deferStudentAuth())
        return;
    const std::shared_ptr<NativeLoginScreen> login = m_container->read(nativeLoginScreenProvider);
    if (login->isOpen() || login->startLogin())
        return;
    const QPointer<MainNavigationController> self(this);
    login->setStartLoginChanged([self]() {
        if (self)
            Q_EMIT self->startLoginChanged();
    });
    connect(m_container->read(navigatorProvider).get(), &Navigator::changed, this,
            &MainNavigationController::startLoginChanged, Qt::UniqueConnection);
    login->openAtStart();
}

QObject *MainNavigationController::startLogin() const
{
    if (!m_container || !m_startLoginAsked)
        return nullptr;
    return m_container->read(nativeLoginScreenProvider)->startLogin();
}

bool MainNavigationController::startLoginCovered() const
{
    return m_container && m_container->read(navigatorProvider)->depth() > 0;
}

QCoro::Task<> MainNavigationController::checkAuth()
{
    QPointer<MainNavigationController> self(this);
    if (!m_container || deferStudentAuth())
        co_return;
    // A store this start made: the keychain's note says so, unless a sign-in came first.
    if (m_container->exists(appDatabaseProvider) && m_container->read(appDatabaseProvider)->isNewStore())
        async::fireAndForget(m_container->read(ardentaApiClientProvider)->noteKeychainUnused(),
                             QStringLiteral("keychain note"));
    // The login the root view showed before the pages decided already: the student signs
    // in on it (this decision waits for it), or has signed in on it before this decision
    // came, and the session is there; nothing stored is read or restored over it.
    if (m_container->read(nativeLoginScreenProvider)->startLogin()) {
        loginAfterNextFrame();
        co_return;
    }
    if (m_startLoginAsked && m_container->read(authManagerNotifierProvider)->state().hasSession()) {
        finishCheckingAuth();
        startSessionWork();
        async::fireAndForget(initNotifications(), QStringLiteral("notification set-up"));
        co_return;
    }
    // A store this start made holds nobody's data, so nobody stayed signed in: the login
    // comes at once, and the keychain (its module, libsecret and a bus connection) is
    // left for the sign-in. What an earlier installation left in the keychain without its
    // data is replaced by that sign-in.
    if (m_container->exists(appDatabaseProvider) && m_container->read(appDatabaseProvider)->isNewStore()) {
        loginAfterNextFrame();
        co_return;
    }
    const std::shared_ptr<AuthManagerNotifier> auth = m_container->read(authManagerNotifierProvider);
    const std::shared_ptr<ArdentaApiClient> client = m_container->read(ardentaApiClientProvider);

    // The client's note says that the keychain holds nothing of the session (a logout
    // emptied it, or the store was made without a sign-in after): nobody stayed signed in.
    if (client->keychainInUse() == false && !client->hasSession()) {
        loginAfterNextFrame();
        co_return;
    }
    const std::optional<qint64> owner = co_await auth->prepareOfflineSession();
    const bool stored = co_await client->hasStoredAuthState();
    if (!self || !m_container)
        co_return;
    const bool live = client->hasSession();

    if (owner && (stored || live)) {
        // The saved data shows at once; the live session follows when it can.
        finishCheckingAuth();
        async::fireAndForget(initNotifications(), QStringLiteral("notification set-up"));
        const bool restored = co_await restoreQuietly(auth);
        if (self && restored)
            startSessionWork();
        co_return;
    }
    if (stored) {
        const bool restored = co_await restoreQuietly(auth);
        if (!self)
            co_return;
        if (restored) {
            finishCheckingAuth();
            startSessionWork();
            async::fireAndForget(initNotifications(), QStringLiteral("notification set-up"));
            co_return;
        }
        if (isNetworkFailureText(auth->state().errorText())) {
            if (!deferStudentAuth())
                setRetryDialogVisible(true);
            co_return;
        }
    }
    loginAfterNextFrame();
}

void MainNavigationController::retry()
{
    setRetryDialogVisible(false);
    async::fireAndForget(checkAuth(), QStringLiteral("sign-in check"));
}

void MainNavigationController::loginAfterNextFrame()
{
    afterNextFrame([this]() {
        auto run = [](QPointer<MainNavigationController> self) -> QCoro::Task<> {
            QCoro::Task<bool> login = self->showStudentLogin();
            const bool signedIn = co_await std::move(login);
            if (!self || !signedIn)
                co_return;
            self->finishCheckingAuth();
            self->startSessionWork();
            async::fireAndForget(self->initNotifications(), QStringLiteral("notification set-up"));
        };
        async::fireAndForget(run(this), QStringLiteral("login"));
    });
}

QCoro::Task<bool> MainNavigationController::showStudentLogin()
{
    if (!m_container || deferStudentAuth())
        co_return false;
    qCDebug(lcNavigation) << "login shown";
    QCoro::Task<bool> showing = showNativeLoginScreen(*m_container);
    co_return co_await std::move(showing);
}

void MainNavigationController::finishCheckingAuth()
{
    if (!m_checkingAuth)
        return;
    m_checkingAuth = false;
    if (!m_shell && m_container)
        m_shell = state::cppOwned(new NavShellController(*m_container, this));
    qCDebug(lcNavigation) << "shell shown";
    Q_EMIT checkingAuthChanged();
}

// The session has closed: the shell and every section page it made go, so that the
// next person to sign in starts on the start section with pages made for them, and
// nothing of the one who left stays in memory behind the login screen.
void MainNavigationController::closeShell()
{
    if (m_checkingAuth)
        return;
    m_checkingAuth = true;
    NavShellController *shell = std::exchange(m_shell, nullptr);
    qCDebug(lcNavigation) << "shell closed";
    Q_EMIT checkingAuthChanged();
    // The loader lets its page go on the next pass of the event loop; the controller
    // the page reads goes after it.
    if (shell)
        shell->deleteLater();
}

void MainNavigationController::setRetryDialogVisible(bool visible)
{
    if (m_retryDialogVisible == visible)
        return;
    m_retryDialogVisible = visible;
    Q_EMIT retryDialogVisibleChanged();
}

void MainNavigationController::startSessionWork()
{
    if (!m_container)
        return;
    async::fireAndForget(m_container->read(syncManagerProvider)->syncAllInBackground(),
                         QStringLiteral("sync after sign-in"));
    m_container->read(messengerPollingServiceProvider)->startPolling();
}

QCoro::Task<> MainNavigationController::initNotifications()
{
    QPointer<MainNavigationController> self(this);
    if (!m_container)
        co_return;
    const std::shared_ptr<NotificationService> notifications = m_container->read(notificationServiceProvider);
    const std::shared_ptr<NotificationPayloadHolder> holder = m_container->read(notificationPayloadProvider);
    if (!m_removeNotificationListener) {
        // Teacher reminders belong to the teacher side and never reach the holder.
        m_removeNotificationListener = notifications->addPayloadListener([self, holder](const auto &payload) {
            if (self && payload && !payload->isEmpty() && !isTeacherPayload(payload))
                holder->set(payload);
        });
    }
    (void)co_await notifications->init();
    if (!self || !m_container)
        co_return;
    const std::optional<OwnerId> student = m_container->read(sessionScopeProvider)->currentOwner();
    QCoro::Task<> monitoring = m_container->read(nextClassNotificationServiceProvider)->startMonitoring(student);
    co_await std::move(monitoring);
    auto initial = co_await notifications->getInitialPayload(
        [](const NotificationService::Payload &payload) { return !isTeacherPayload(payload); });
    if (self && initial.isOk() && initial.value().has_value())
        holder->set(initial.value());
}

// Session end and the teacher side -------------------------------------------------

void MainNavigationController::onAuthPublished(const AuthState &previous, const AuthState &current)
{
    if (previous.hasSession() && current.status == AuthStatus::unauthenticated)
        scheduleLoginAfterSessionClose();
}

void MainNavigationController::scheduleLoginAfterSessionClose()
{
    if (deferStudentAuth(true) || m_loginAfterCloseScheduled)
        return;
    m_loginAfterCloseScheduled = true;
    afterNextFrame([this]() {
        async::fireAndForget(loginAfterSessionClose(), QStringLiteral("login after the session closed"));
    });
}

QCoro::Task<> MainNavigationController::loginAfterSessionClose()
{
    QPointer<MainNavigationController> self(this);
    if (deferStudentAuth(true) || !m_container) {
        m_loginAfterCloseScheduled = false;
        co_return;
    }
    m_container->read(navigatorProvider)->popToFirst();
    closeShell();
    qCDebug(lcNavigation) << "login shown after the session closed";
    QCoro::Task<bool> showing = showNativeLoginScreen(*m_container);
    const bool signedIn = co_await std::move(showing);
    if (self && signedIn) {
        finishCheckingAuth();
        startSessionWork();
        QCoro::Task<> notifications = initNotifications();
        co_await std::move(notifications);
    }
    if (self)
        m_loginAfterCloseScheduled = false;
}

bool MainNavigationController::deferStudentAuth(bool sessionClose)
{
    if (!m_teacherNavigation || !m_teacherNavigation->hasTeacherIntent())
        return false;
    m_studentAuthDeferred = true;
    if (sessionClose)
        m_sessionClosedWhileDeferred = true;
    return true;
}

void MainNavigationController::teacherRouteChanged()
{
    if (!m_studentAuthDeferred || !m_teacherNavigation || m_teacherNavigation->hasTeacherIntent())
        return;
    m_studentAuthDeferred = false;
    const bool sessionClosed = std::exchange(m_sessionClosedWhileDeferred, false);
    if (m_window)
        m_window->update();
    afterNextFrame([this, sessionClosed]() {
        if (sessionClosed)
            scheduleLoginAfterSessionClose();
        else
            async::fireAndForget(checkAuth(), QStringLiteral("sign-in check"));
    });
}

void MainNavigationController::onSettingsPublished(const SettingsState *previous, const SettingsState &current)
{
    if (!m_container || (previous && !SettingsState::affectsNextClassPlan(*previous, current)))
        return;
    const std::optional<OwnerId> student = m_container->read(sessionScopeProvider)->currentOwner();
    async::fireAndForget(m_container->read(nextClassNotificationServiceProvider)->startMonitoring(student),
                         QStringLiteral("next-class reminders"));
}

// Payloads --------------------------------------------------------------------------

void MainNavigationController::handlePayload(const std::optional<QString> &payload)
{
    if (!payload || !m_container)
        return;
    const std::shared_ptr<Navigator> navigator = m_container->read(navigatorProvider);
    if (!navigator->isMounted())
        return; // stays pending until the holder changes again
    if (*payload == QString::fromUtf16(payloads::messenger)) {
        MessengerDashboardController::open(*m_container);
    } else if (payload->startsWith(QString::fromUtf16(payloads::chatPrefix))) {
        const QStringList parts = payload->split(u':');
        bool isNumber = false;
        const qint64 conversation = parts.size() == 2 ? parts[1].toLongLong(&isNumber) : 0;
        if (isNumber)
            ChatController::open(*m_container, {.conversationId = conversation});
    }
    // Other payloads ("timetable:today") are the navigation shell's.
    const std::shared_ptr<NotificationPayloadHolder> holder = m_container->read(notificationPayloadProvider);
    afterNextFrame([holder]() { holder->clear(); });
}

// Window and tray -------------------------------------------------------------------

void MainNavigationController::installDesktopHandlers()
{
    QPointer<MainNavigationController> self(this);
    if (m_desktop.window) {
        m_desktop.window->setCloseRequestHandler([self]() {
            if (self)
                self->handleWindowClose();
        });
        // Asked to end (a termination signal, the desktop session ending), the program
        // leaves as the tray's exit item does: the editors' pending drafts first.
        m_desktop.window->setExitRequestHandler([self]() {
            if (self)
                self->handleExitApp();
        });
    }
    if (const auto &tray = m_desktop.tray) {
        tray->setActivationHandler([self]() {
            if (self)
                self->handleShowWindow();
        });
        tray->setMenuRequestHandler([self]() {
            if (self)
                async::fireAndForget(self->refreshTrayMenu(), QStringLiteral("tray menu"));
        });
        tray->setMenuItemHandler([self](const QString &key) {
            if (!self)
                return;
            if (key == QString::fromUtf16(tray_keys::showWindow))
                self->handleShowWindow();
            else if (key == QString::fromUtf16(tray_keys::exitApp))
                self->handleExitApp();
            else
                self->handleTrayMenuItem(key);
        });
    }
}

void MainNavigationController::removeDesktopHandlers()
{
    if (m_desktop.window) {
        m_desktop.window->setCloseRequestHandler(nullptr);
        m_desktop.window->setExitRequestHandler(nullptr);
    }
    if (const auto &tray = m_desktop.tray) {
        tray->setActivationHandler(nullptr);
        tray->setMenuRequestHandler(nullptr);
        tray->setMenuItemHandler(nullptr);
    }
}

void MainNavigationController::handleShowWindow()
{
    if (!m_desktop.window)
        return;
    m_desktop.window->show();
    m_desktop.window->focus();
}

void MainNavigationController::handleExitApp()
{
    if (m_desktop.window)
        async::fireAndForget(destroyAfterDraftSaves(QPointer<MainNavigationController>(this)),
                             QStringLiteral("exit"));
}

QCoro::Task<> MainNavigationController::destroyAfterDraftSaves(QPointer<MainNavigationController> self)
{
    // What a teacher typed into a grade or message editor in the last moments is stored
    // before the program ends.
    if (self->m_container) {
        const std::shared_ptr<PendingSaves> saves = self->m_container->read(pendingSavesProvider);
        QCoro::Task<> settling = saves->settle(self->m_container->read(schedulerProvider), PendingSaves::kExitLimit);
        co_await std::move(settling);
    }
    if (self && self->m_desktop.window)
        self->m_desktop.window->destroy();
}

void MainNavigationController::handleWindowClose()
{
    if (!m_desktop.window || !m_container)
        return;
    // Hiding where no tray exists would strand a window nobody can bring back.
    const bool trayUsable = m_desktop.tray && m_desktop.tray->isAvailable();
    if (trayUsable && SettingsRepository(m_container->read(sharedPrefsProvider)).get(setting::hideToTrayOnClose))
        m_desktop.window->hide();
    else
        async::fireAndForget(destroyAfterDraftSaves(QPointer<MainNavigationController>(this)), QStringLiteral("exit"));
}

QCoro::Task<> MainNavigationController::refreshTrayMenu()
{
    QPointer<MainNavigationController> self(this);
    if (!m_container)
        co_return;
    std::optional<QString> label;
    try {
        QCoro::Task<std::optional<QString>> computing =
            nextLessonLabel(*m_container, m_container->read(schedulerProvider)->now());
        label = co_await std::move(computing);
    } catch (...) {
        async::reportCaughtFailure(QStringLiteral("the next-lesson line"));
        label.reset();
    }
    if (!self || !m_container || !m_desktop.tray)
        co_return;
    const bool autostart = m_container->read(settingsProvider)->state().runOnStartup;
    m_desktop.tray->setMenu(toTrayServiceItems(buildTrayMenu(autostart, label)));
}

void MainNavigationController::handleTrayMenuItem(const QString &key)
{
    if (!m_container)
        return;
    if (key == QString::fromUtf16(tray_keys::timetableToday)) {
        handleShowWindow();
        m_container->read(notificationPayloadProvider)->set(QString::fromUtf16(payloads::timetableToday));
    } else if (key == QString::fromUtf16(tray_keys::openEos)) {
        handleShowWindow();
        const std::shared_ptr<Navigator> navigator = m_container->read(navigatorProvider);
        if (navigator->isMounted())
            ElearningDashboardController::open(*m_container);
    } else if (key == QString::fromUtf16(tray_keys::refreshData)) {
        async::fireAndForget(m_container->read(syncManagerProvider)->syncAllInBackground(),
                             QStringLiteral("sync from the tray"));
    } else if (key == QString::fromUtf16(tray_keys::toggleAutostart)) {
        const std::shared_ptr<SettingsNotifier> settings = m_container->read(settingsProvider);
        async::fireAndForget(settings->set(setting::runOnStartup, !settings->state().runOnStartup),
                             QStringLiteral("autostart from the tray"));
    }
}

void MainNavigationController::afterNextFrame(std::function<void()> fn)
{
    async::afterNextFrame(m_window, this, std::move(fn));
}

} // namespace kelmor
